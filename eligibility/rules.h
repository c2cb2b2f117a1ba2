// rules.h — the eligibility rules the module decides by itself, and the shutdown-law checks.
//
// Defines: EligibilityMessages (every text the rules log or return), EligibilityReads (the
// reads of other plugins' resources an evaluation makes, one operation per resource), the
// single rules over data already read (availability in its v1 and group forms, team size,
// level, champions, premade size of queue 440, the custom game), AddMinorRestriction and the
// three shutdown-law checks, and EvaluateLocal, the complete local evaluation.
//
// Each rule adds at most one restriction to one entry and, when it does, clears the entry's
// eligible flag. Nothing here keeps state between calls: EvaluateLocal reads fresh data on
// every call through its EligibilityReads, so the module answers from the host and tests from
// a table. Runs on the calling core thread; the reads are synchronous.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/maybe.h"
#include "eligibility/records.h"

namespace Tarvik::Client::QueueEligibility {

namespace EligibilityMessages {
// Returned (%1 the read's message) and logged (printf).
inline constexpr std::string_view kQueuesUnreadable = "Error to get available game queues : %1";
inline constexpr const char* kQueuesUnreadableLog = "Failed to get all available game queues: %s";
inline constexpr const char* kSummonerUnreadableLog =
    "Failed to get summoner resource for summoner ID %+lld. Error: %s";
inline constexpr std::string_view kInventoryUnreadable = "Error to get available champions : %1";
inline constexpr const char* kInventoryUnreadableLog =
    "Failed to get champion inventory for summoner ID %+lld. Error: %s";
inline constexpr const char* kQueue440MissingLog =
    "Couldn't find queue %d to match eligibility resource";
inline constexpr const char* kQueueStatusUnreadableLog =
    "Failed to get kr shutdown status for queue: %s";
inline constexpr const char* kQueueShutdownUnreadableLog =
    "Failed to get Kr shutdown restriction for queueId: %d";
inline constexpr std::string_view kDisabledQueuesUnreadable =
    "Failed to get kr shutdown disabled queues: %1";
inline constexpr std::string_view kCustomStatusUnreadable =
    "Failed to get kr shutdown for custom games: %1";
inline constexpr const char* kCustomStatusUnreadableLog =
    "Failed to get kr shutdown for custom games: %s";
}  // namespace EligibilityMessages

// The restriction-argument keys.
namespace RestrictionArgs {
inline constexpr const char* kPlayerLevel = "playerLevelRestriction";
inline constexpr const char* kTeamMaxSize = "teamMaxSizeRestriction";
inline constexpr const char* kPlayerAvailableChampion = "playerAvailableChampionRestriction";
inline constexpr const char* kPlayerMaxLevel = "playerMaxLevelRestriction";
inline constexpr const char* kPlayerMinLevel = "playerMinLevelRestriction";
inline constexpr const char* kTeamSize = "teamSizeRestriction";
}  // namespace RestrictionArgs

// The resources an evaluation reads, each a typed GET that fails with the request client's
// message.
class EligibilityReads {
public:
    virtual ~EligibilityReads() = default;
    // /qor-game-queues/v1/queues
    virtual MaybeType<Failure, std::vector<Api::Queue>> queues() = 0;
    // /qor-summoner/v1/summoners/%1
    virtual MaybeType<Failure, Api::SummonerResource> summoner(uint64_t summonerId) = 0;
    // /qor-champions/v1/inventories/%1/champions-minimal
    virtual MaybeType<Failure, std::vector<Api::CollectionsChampion>> championInventory(
        uint64_t summonerId) = 0;
    // /qor-kr-shutdown-law/v1/queue-status/%1
    virtual MaybeType<Failure, Api::QueueShutdownStatus> queueShutdownStatus(int32_t queueId) = 0;
    // /qor-kr-shutdown-law/v1/disabled-queues
    virtual MaybeType<Failure, std::vector<int32_t>> disabledQueues() = 0;
    // /qor-kr-shutdown-law/v1/custom-status
    virtual MaybeType<Failure, Api::QueueShutdownStatus> customShutdownStatus() = 0;
};

// Champion inventories by summoner, in insertion order.
using ChampionMap = std::vector<std::pair<uint64_t, std::vector<Api::CollectionsChampion>>>;

// The first queue of queues with that id, or null.
const Api::Queue* findQueue(std::span<const Api::Queue> queues, int32_t id) noexcept;

// Appends a restriction of code (with one argument when key is not null) and closes the entry.
void addRestriction(Api::Eligibility& entry, Api::EligibilityRestrictionCode code,
                    const char* key = nullptr, std::string value = {},
                    std::vector<uint64_t> summonerIds = {});

// PlayerMinorRestriction naming currentSummonerId, whoever the query was about.
void AddMinorRestriction(Api::Eligibility& entry, uint64_t currentSummonerId);

// Team size: more summoners than maximumParticipantListSize (as unsigned 32-bit numbers).
void ApplyTeamSizeRule(Api::Eligibility& entry, const Api::Queue& queue, std::size_t summonerCount);
// Level: every summoner below minLevel, in the order of summoners.
void ApplyLevelRule(Api::Eligibility& entry, const Api::Queue& queue,
                    std::span<const Api::SummonerResource> summoners);
// Whether a queue switches the champion rule on.
bool championRuleApplies(const Api::Queue& queue) noexcept;
// Champions: every summoner of the map with fewer playable champions than the queue needs.
void ApplyChampionRule(const ChampionMap& champions, const Api::Queue& queue,
                       Api::Eligibility& entry);

// Group form: QueueUnsupported for an unknown queue, QueueDisabled for a known one that is not
// Available; the entries stay in place.
void ApplyAvailabilityGroupRule(std::span<Api::Eligibility> result,
                                std::span<const Api::Queue> queues);
// Queue 440 only: TeamSizeRestriction when n is not an allowable premade size and the entry
// carries no team min/max size restriction.
void ApplyPremadeSizeRule(std::span<Api::Eligibility> result, std::span<const Api::Queue> queues,
                          std::size_t summonerCount);
// The custom-game entry before its shutdown check.
Api::Eligibility CustomGameEntry(int32_t teamSize, bool practiceGameEnabled);

// Shutdown law, per queue: a failed read only logs.
void CheckQueueShutdown(EligibilityReads& reads, Api::Eligibility& entry,
                        uint64_t currentSummonerId);
// Shutdown law, the disabled-queue list over a whole result.
MaybeType<Failure, Empty> CheckDisabledQueues(EligibilityReads& reads,
                                              std::span<Api::Eligibility> result,
                                              uint64_t currentSummonerId);
// Shutdown law, custom games: the failure message, empty on success.
std::string CheckCustomGameShutdown(EligibilityReads& reads, Api::Eligibility& entry,
                                    uint64_t currentSummonerId);

// The local evaluation: queues rejected by availability first (request order), then the
// evaluated ones (request order). Ids are used as received. No partial result on failure.
MaybeType<Failure, std::vector<Api::Eligibility>> EvaluateLocal(
    EligibilityReads& reads, uint64_t currentSummonerId, std::span<const uint64_t> summonerIds,
    std::span<const int32_t> queueIds);

}  // namespace Tarvik::Client::QueueEligibility
