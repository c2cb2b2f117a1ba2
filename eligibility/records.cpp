/*
 * Describes the eligibility and backend records to the type registries and holds the fixed tables
 * for gatekeeper reasons. Registration ties each C++ member to the name it has outside the code,
 * and backend records also get a class name that can be looked up by record name or by type id.
 * The reason tables work separately from registration: one turns a backend reason into a
 * restriction code, the other lists the reasons to exclude. They are constant, so lookups need no
 * setup and share no mutable state.
 */
#include "eligibility/records.h"

#include <array>
#include <utility>

#include "binding/convert.h"
#include "binding/static_type.h"
#include "runtime/module.h"

namespace Tarvik::Client::QueueEligibility {

using namespace Api;

// Enums and inner records are registered ahead of the records that use them, for example the
// restriction code, then EligibilityRestriction, then Eligibility. Keep that order when adding a
// type. The strings are the outward names, so renaming a C++ member does not require changing its
// string, while changing a string changes what the other side sees.
void registerPublicTypes(PluginModule& module) {
    module.registerEnum<QueueAvailability>("QueueAvailability")
        .value("Available", QueueAvailability::Available)
        .value("PlatformDisabled", QueueAvailability::PlatformDisabled)
        .value("DoesntMeetRequirements", QueueAvailability::DoesntMeetRequirements);
    // A member added to Queue is not registered until it also gets a field line here; the same
    // holds for the other structs below.
    module.registerStruct<Queue>("Queue")
        .field("id", &Queue::id)
        .field("type", &Queue::type)
        .field("numPlayersPerTeam", &Queue::numPlayersPerTeam)
        .field("maximumParticipantListSize", &Queue::maximumParticipantListSize)
        .field("minLevel", &Queue::minLevel)
        .field("maxLevel", &Queue::maxLevel)
        .field("queueAvailability", &Queue::queueAvailability)
        .field("areFreeChampionsAllowed", &Queue::areFreeChampionsAllowed)
        .field("isRanked", &Queue::isRanked)
        .field("championsRequiredToPlay", &Queue::championsRequiredToPlay)
        .field("allowablePremadeSizes", &Queue::allowablePremadeSizes)
        .field("showPositionSelector", &Queue::showPositionSelector);

    using Code = EligibilityRestrictionCode;
    // Pairs each name with its enumerator rather than with a number, so row order does not affect
    // the values. A new code needs a row here to get a registered name, even if no backend reason
    // maps to it.
    static constexpr std::pair<const char*, Code> kCodes[] = {
        {"QueueDisabled", Code::QueueDisabled},
        {"QueueUnsupported", Code::QueueUnsupported},
        {"PlayerLevelRestriction", Code::PlayerLevelRestriction},
        {"PlayerTimedRestriction", Code::PlayerTimedRestriction},
        {"PlayerBannedRestriction", Code::PlayerBannedRestriction},
        {"PlayerAvailableChampionRestriction", Code::PlayerAvailableChampionRestriction},
        {"TeamDivisionRestriction", Code::TeamDivisionRestriction},
        {"TeamMaxSizeRestriction", Code::TeamMaxSizeRestriction},
        {"TeamMinSizeRestriction", Code::TeamMinSizeRestriction},
        {"PlayerBingeRestriction", Code::PlayerBingeRestriction},
        {"PlayerDodgeRestriction", Code::PlayerDodgeRestriction},
        {"PlayerInGameRestriction", Code::PlayerInGameRestriction},
        {"PlayerLeaverBenchedRestriction", Code::PlayerLeaverBenchedRestriction},
        {"PlayerLeaverTaintedWarningRestriction", Code::PlayerLeaverTaintedWarningRestriction},
        {"PlayerMaxLevelRestriction", Code::PlayerMaxLevelRestriction},
        {"PlayerMinLevelRestriction", Code::PlayerMinLevelRestriction},
        {"PlayerMinorRestriction", Code::PlayerMinorRestriction},
        {"PlayerRankedSuspensionRestriction", Code::PlayerRankedSuspensionRestriction},
        {"TeamHighMMRMaxSizeRestriction", Code::TeamHighMMRMaxSizeRestriction},
        {"TeamSizeRestriction", Code::TeamSizeRestriction},
        {"PrerequisiteQueuesNotPlayedRestriction", Code::PrerequisiteQueuesNotPlayedRestriction},
        {"UnknownRestriction", Code::UnknownRestriction},
    };
    // The builder is kept in a variable so that the loop can add the rows to the same enum one by
    // one.
    auto codes = module.registerEnum<Code>("EligibilityRestrictionCode");
    for (const auto& [name, code] : kCodes) {
        codes.value(name, code);
    }

    module.registerStruct<EligibilityRestriction>("EligibilityRestriction")
        .field("restrictionCode", &EligibilityRestriction::restrictionCode)
        .field("restrictionArgs", &EligibilityRestriction::restrictionArgs)
        .field("expiredTimestamp", &EligibilityRestriction::expiredTimestamp)
        .field("summonerIds", &EligibilityRestriction::summonerIds);
    module.registerStruct<Eligibility>("Eligibility")
        .field("queueId", &Eligibility::queueId)
        .field("eligible", &Eligibility::eligible)
        .field("restrictions", &Eligibility::restrictions);
    module.registerStruct<EligibilityQueryParams>("EligibilityQueryParams")
        .field("summonerIds", &EligibilityQueryParams::summonerIds)
        .field("queueIds", &EligibilityQueryParams::queueIds);
    // The registered name differs from the C++ type name here, so a search for SummonerResource
    // will not find the outward name.
    module.registerStruct<SummonerResource>("SummonerSummoner")
        .field("summonerId", &SummonerResource::summonerId)
        .field("summonerLevel", &SummonerResource::summonerLevel);
    // Rental, ownership and champion are registered from the inside out, since ownership has a
    // rental field and champion has an ownership field.
    module.registerStruct<CollectionsRental>("CollectionsRental")
        .field("rented", &CollectionsRental::rented);
    module.registerStruct<CollectionsOwnership>("CollectionsOwnership")
        .field("freeToPlayReward", &CollectionsOwnership::freeToPlayReward)
        .field("owned", &CollectionsOwnership::owned)
        .field("rental", &CollectionsOwnership::rental);
    module.registerStruct<CollectionsChampion>("CollectionsChampion")
        .field("disabledQueues", &CollectionsChampion::disabledQueues)
        .field("freeToPlay", &CollectionsChampion::freeToPlay)
        .field("ownership", &CollectionsChampion::ownership)
        .field("purchased", &CollectionsChampion::purchased)
        .field("rankedPlayEnabled", &CollectionsChampion::rankedPlayEnabled);
    module.registerStruct<CollectionsPlayableChampionCounts>("CollectionsPlayableChampionCounts")
        .field("championsOwned", &CollectionsPlayableChampionCounts::championsOwned);
    module.registerStruct<QueueShutdownStatus>("QueueShutdownStatus")
        .field("isDisabled", &QueueShutdownStatus::isDisabled);
    // Registration order is not numeric order; the values are the wire numbers.
    module.registerEnum<LoginSessionStates>("LoginSessionStates")
        .value("IN_PROGRESS", LoginSessionStates::IN_PROGRESS)
        .value("ERROR", LoginSessionStates::ERROR)
        .value("SUCCEEDED", LoginSessionStates::SUCCEEDED)
        .value("LOGGING_OUT", LoginSessionStates::LOGGING_OUT);
    module.registerStruct<LoginSession>("LoginSession")
        .field("state", &LoginSession::state)
        .field("summonerId", &LoginSession::summonerId)
        .field("accountId", &LoginSession::accountId);
    module
        .registerStruct<ChampionPlayableCountsForEligibility>(
            "ChampionPlayableCountsForEligibility")
        .field("championsOwned", &ChampionPlayableCountsForEligibility::championsOwned)
        .field("championsRented", &ChampionPlayableCountsForEligibility::championsRented)
        .field("championsFreeToPlay", &ChampionPlayableCountsForEligibility::championsFreeToPlay)
        .field("championsFreeToPlayReward",
               &ChampionPlayableCountsForEligibility::championsFreeToPlayReward);
    module.registerStruct<League>("League")
        .field("queueType", &League::queueType)
        .field("leagueTier", &League::leagueTier);
}

// Does two jobs for each backend record: it registers the fields in the registry, then stores the
// record's backend class name in names. A new backend record needs both, with the class name
// entered in both maps.
void registerBackendRecords(TypeRegistry& registry, BackendClassNames& names) {
    using VDSP::GatekeeperRestrictionDtoV3;
    using VDSP::GetQueueRestrictionsForQueuesRequestV2;
    registry.addStruct<GatekeeperRestrictionDtoV3>(kGatekeeperRestrictionName)
        .field("summonerName", &GatekeeperRestrictionDtoV3::summonerName)
        .field("reason", &GatekeeperRestrictionDtoV3::reason)
        .field("remainingMillis", &GatekeeperRestrictionDtoV3::remainingMillis)
        .field("payload", &GatekeeperRestrictionDtoV3::payload)
        .field("queueId", &GatekeeperRestrictionDtoV3::queueId)
        .field("summonerId", &GatekeeperRestrictionDtoV3::summonerId);
    // queueRestrictionsToExclude is the request field for reasons the backend should leave out of
    // its answer.
    registry.addStruct<GetQueueRestrictionsForQueuesRequestV2>(kGatekeeperRequestName)
        .field("queueIds", &GetQueueRestrictionsForQueuesRequestV2::queueIds)
        .field("summonerIds", &GetQueueRestrictionsForQueuesRequestV2::summonerIds)
        .field("queueRestrictionsToExclude",
               &GetQueueRestrictionsForQueuesRequestV2::queueRestrictionsToExclude);

    // The same class constant goes in under the name and under the type id, so both lookups agree.
    // insert_or_assign replaces an existing entry, so registering again leaves one current value
    // per key instead of keeping an older one.
    names.byName.insert_or_assign(kGatekeeperRestrictionName, kGatekeeperRestrictionClass);
    names.byTypeId.insert_or_assign(StaticType<GatekeeperRestrictionDtoV3>::identity().id,
                                    kGatekeeperRestrictionClass);
    names.byName.insert_or_assign(kGatekeeperRequestName, kGatekeeperRequestClass);
    names.byTypeId.insert_or_assign(
        StaticType<GetQueueRestrictionsForQueuesRequestV2>::identity().id, kGatekeeperRequestClass);
}

namespace {

using Code = EligibilityRestrictionCode;

// One row of the reason table below. The table's size is written out as 17: an extra row without
// raising it does not compile, but removing a row without lowering it leaves a blank entry at the
// end, which find would still compare against.
struct ReasonEntry {
    std::string_view reason;
    // Several reasons may share a code: MIN_CHAMPIONS_RESTRICTED and
    // MIN_CHAMPIONS_RESTRICTED_NO_FREE both give PlayerAvailableChampionRestriction, so the
    // original reason cannot be recovered from the code.
    Code code;
};

// Fixed at compile time, so it is ready before anything can ask.
constexpr std::array<ReasonEntry, 17> kReasonCodes{{
    {"QUEUE_STATE_NOT_ON", Code::QueueDisabled},
    {"PLAYER_BANNED", Code::PlayerBannedRestriction},
    {"MIN_CHAMPIONS_RESTRICTED", Code::PlayerAvailableChampionRestriction},
    {"MIN_CHAMPIONS_RESTRICTED_NO_FREE", Code::PlayerAvailableChampionRestriction},
    {"TIER_DELTA_RESTRICTED", Code::TeamDivisionRestriction},
    {"MAX_PREMADE_SIZE_VIOLATED", Code::TeamMaxSizeRestriction},
    {"BINGE_PREVENTION", Code::PlayerBingeRestriction},
    {"QUEUE_DODGER", Code::PlayerDodgeRestriction},
    {"ALREADY_IN_GAME", Code::PlayerInGameRestriction},
    {"LEAVER_BENCHED", Code::PlayerLeaverBenchedRestriction},
    {"LEAVER_BENCHER_TAINTED_WARNING", Code::PlayerLeaverTaintedWarningRestriction},
    {"MAX_LEVEL_RESTRICTED", Code::PlayerMaxLevelRestriction},
    {"MIN_LEVEL_RESTRICTED", Code::PlayerMinLevelRestriction},
    {"MINOR_RESTRICTED", Code::PlayerMinorRestriction},
    {"RANKED_RESTRICTED", Code::PlayerRankedSuspensionRestriction},
    {"HIGH_MMR_PREMADE_SIZE_RESTRICTED", Code::TeamHighMMRMaxSizeRestriction},
    {"PREREQUISITE_QUEUES_NOT_PLAYED", Code::PrerequisiteQueuesNotPlayedRestriction},
}};

// These must match the spelling in the reason table, where they map to the dodge, leaver benched
// and leaver warning codes. ALREADY_IN_GAME is not listed although IsDroppedGatekeeperCode covers
// its code too, so that one is removed only after mapping.
constexpr std::array<std::string_view, 3> kExcludedReasons{"QUEUE_DODGER", "LEAVER_BENCHED",
                                                           "LEAVER_BENCHER_TAINTED_WARNING"};

}  // namespace

// Scans the table from the top and returns the first exact match. An unlisted reason gives an
// empty optional rather than UnknownRestriction, which leaves the fallback and its warning to the
// caller.
std::optional<Api::EligibilityRestrictionCode> GatekeeperReasonCodes::find(
    std::string_view reason) {
    for (const ReasonEntry& entry : kReasonCodes) {
        // The comparison covers the whole text and is case-sensitive.
        // MIN_CHAMPIONS_RESTRICTED_NO_FREE therefore does not stop at the shorter
        // MIN_CHAMPIONS_RESTRICTED row above it, and queue_dodger finds nothing.
        if (entry.reason == reason) {
            return entry.code;
        }
    }
    return std::nullopt;
}

// The span points into a constant with static lifetime, so callers may keep it without copying.
// Its fixed extent of 3 is part of the type, so a fourth reason means changing the declaration as
// well as the array.
std::span<const std::string_view, 3> ExcludedGatekeeperReasons::texts() noexcept {
    return kExcludedReasons;
}

std::vector<std::string> ExcludedGatekeeperReasons::list() {
    // The braces hold an iterator pair, not two elements: the result has three strings, each an
    // owned copy of its text, which the caller can change or move without touching the table.
    return {kExcludedReasons.begin(), kExcludedReasons.end()};
}

}  // namespace Tarvik::Client::QueueEligibility
