// records.h — the eligibility records, the backend records and the gatekeeper tables.
//
// Defines: the public records and enums in Tarvik::Client::QueueEligibility::Api (what the
// plugin reads from other plugins, keeps and answers), the two gatekeeper records in
// Tarvik::Client::QueueEligibility::VDSP, GatekeeperReasonCodes and ExcludedGatekeeperReasons
// (fixed at library load, read-only afterwards), and the registration of all of them.
//
// Records are plain values with public fields in registration order; no field is required, so
// a member missing from an incoming value keeps its default. Registration runs once, from the
// module's registerApi, before its first route: the sixteen public types under the module's
// type-name prefix, then the two backend records under their own spellings ("Eligilibility"
// is how the backend names them) with their backend class names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Tarvik {
class PluginModule;
class TypeRegistry;
}  // namespace Tarvik

namespace Tarvik::Client::QueueEligibility::Api {

enum class QueueAvailability : int32_t {
    Available = 0,               //!< the platform offers the queue
    PlatformDisabled = 1,        //!< switched off by the platform
    DoesntMeetRequirements = 2,  //!< offered, but not to this client
};

// One game queue as the game-queues plugin publishes it.
struct Queue {
    int32_t id = 0;
    std::string type;  //!< compared with a champion's disabledQueues
    int32_t numPlayersPerTeam = 0;
    int32_t maximumParticipantListSize = 0;
    uint32_t minLevel = 0;
    uint32_t maxLevel = 0;
    QueueAvailability queueAvailability = QueueAvailability::Available;
    bool areFreeChampionsAllowed = false;
    bool isRanked = false;
    uint32_t championsRequiredToPlay = 0;
    std::vector<int32_t> allowablePremadeSizes;  //!< read for queue 440 only
    bool showPositionSelector = false;
};

// The wire number is the value, the JSON text the name.
enum class EligibilityRestrictionCode : int32_t {
    QueueDisabled = 0,
    QueueUnsupported = 1,
    PlayerLevelRestriction = 2,
    PlayerTimedRestriction = 3,  //!< registered; nothing produces it
    PlayerBannedRestriction = 4,
    PlayerAvailableChampionRestriction = 5,
    TeamDivisionRestriction = 6,
    TeamMaxSizeRestriction = 7,
    TeamMinSizeRestriction = 8,
    PlayerBingeRestriction = 9,
    PlayerDodgeRestriction = 10,
    PlayerInGameRestriction = 11,
    PlayerLeaverBenchedRestriction = 12,
    PlayerLeaverTaintedWarningRestriction = 13,
    PlayerMaxLevelRestriction = 14,
    PlayerMinLevelRestriction = 15,
    PlayerMinorRestriction = 16,
    PlayerRankedSuspensionRestriction = 17,
    TeamHighMMRMaxSizeRestriction = 18,
    TeamSizeRestriction = 19,
    PrerequisiteQueuesNotPlayedRestriction = 20,
    UnknownRestriction = 21,  //!< a gatekeeper reason the table does not know
};

// One reason why a queue is closed.
struct EligibilityRestriction {
    EligibilityRestrictionCode restrictionCode = EligibilityRestrictionCode::QueueDisabled;
    std::map<std::string, std::string> restrictionArgs;  //!< values are decimal texts
    uint64_t expiredTimestamp = 0;      //!< monotonic-clock milliseconds; 0 for no end
    std::vector<uint64_t> summonerIds;  //!< empty: the queue or the group as a whole
};

// The answer for one queue.
struct Eligibility {
    int32_t queueId = 0;
    bool eligible = false;
    std::vector<EligibilityRestriction> restrictions;  //!< in the order the rules added them
};

// Body of the v1 and v2 eligibility requests.
struct EligibilityQueryParams {
    std::vector<uint64_t> summonerIds;
    std::vector<int32_t> queueIds;
};

// Registered as "SummonerSummoner".
struct SummonerResource {
    uint64_t summonerId = 0;
    uint32_t summonerLevel = 0;
};

struct CollectionsRental {
    bool rented = false;
};

struct CollectionsOwnership {
    bool freeToPlayReward = false;
    bool owned = false;
    CollectionsRental rental;
};

// One element of a champions-minimal inventory.
struct CollectionsChampion {
    std::vector<std::string> disabledQueues;  //!< queue type texts
    bool freeToPlay = false;
    CollectionsOwnership ownership;
    uint64_t purchased = 0;  //!< non-zero once bought
    bool rankedPlayEnabled = false;
};

// Registered for the description only; nothing reads or writes it.
struct CollectionsPlayableChampionCounts {
    uint32_t championsOwned = 0;
};

struct QueueShutdownStatus {
    bool isDisabled = false;  //!< true: closed under the shutdown law
};

// Registered in the order IN_PROGRESS, ERROR, SUCCEEDED, LOGGING_OUT.
enum class LoginSessionStates : int32_t {
    IN_PROGRESS = 0,
    SUCCEEDED = 1,
    LOGGING_OUT = 2,
    ERROR = 3,
};

struct LoginSession {
    LoginSessionStates state = LoginSessionStates::IN_PROGRESS;
    uint64_t summonerId = 0;
    uint64_t accountId = 0;
};

struct ChampionPlayableCountsForEligibility {
    uint32_t championsOwned = 0;
    uint32_t championsRented = 0;
    uint32_t championsFreeToPlay = 0;
    uint32_t championsFreeToPlayReward = 0;

    bool operator==(const ChampionPlayableCountsForEligibility&) const = default;
};

struct League {
    std::string queueType;
    std::string leagueTier;
};

}  // namespace Tarvik::Client::QueueEligibility::Api

namespace Tarvik::Client::QueueEligibility::VDSP {

// One restriction as the gatekeeper returns it.
struct GatekeeperRestrictionDtoV3 {
    std::string summonerName;     //!< not used
    std::string reason;           //!< translated through GatekeeperReasonCodes
    int64_t remainingMillis = 0;  //!< 0 or negative: no end time
    std::string payload;          //!< not used
    int32_t queueId = 0;
    uint64_t summonerId = 0;
};

// The gatekeeper request.
struct GetQueueRestrictionsForQueuesRequestV2 {
    std::vector<int32_t> queueIds;  //!< at most 20 per call
    std::vector<uint64_t> summonerIds;
    std::vector<std::string> queueRestrictionsToExclude;  //!< ExcludedGatekeeperReasons
};

}  // namespace Tarvik::Client::QueueEligibility::VDSP

namespace Tarvik::Client::QueueEligibility {

// The registered name of each backend record paired with the class the backend knows it by,
// kept twice: by registered name and by the record's type id.
struct BackendClassNames {
    std::unordered_map<std::string, std::string> byName;
    std::unordered_map<uint32_t, std::string> byTypeId;
};

inline constexpr const char* kGatekeeperRestrictionName =
    "QueueEligilibilityGatekeeperRestrictionDtoV3";
inline constexpr const char* kGatekeeperRestrictionClass =
    "com.tarvikgames.platform.gatekeeper.frontend.GatekeeperRestrictionDtoV3";
inline constexpr const char* kGatekeeperRequestName =
    "QueueEligilibilityGetQueueRestrictionsForQueuesRequestV2";
inline constexpr const char* kGatekeeperRequestClass =
    "com.tarvikgames.platform.gatekeeper.frontend.GetQueueRestrictionsForQueuesRequestV2";

// The sixteen public types, in order, through the module's registerType (prefix and tags).
void registerPublicTypes(PluginModule& module);
// The two backend records into registry, and their class names into names.
void registerBackendRecords(TypeRegistry& registry, BackendClassNames& names);

// The gatekeeper's reason texts: exact, case-sensitive whole-text lookup.
class GatekeeperReasonCodes {
public:
    static std::optional<Api::EligibilityRestrictionCode> find(std::string_view reason);
};

// "QUEUE_DODGER", "LEAVER_BENCHED", "LEAVER_BENCHER_TAINTED_WARNING", sent with every
// gatekeeper request.
class ExcludedGatekeeperReasons {
public:
    static std::span<const std::string_view, 3> texts() noexcept;
    // The three texts as the request record carries them.
    static std::vector<std::string> list();
};

}  // namespace Tarvik::Client::QueueEligibility
