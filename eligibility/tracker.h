// tracker.h — the configuration tracker: the handlers of the module's resource watches.
//
// Defines: TrackerMessages (its log lines), TrackerEffects (what a handler may ask of the
// module: open the two summoner watches, announce completion), the change detectors, one
// handler per watched resource and CheckConfiguration.
//
// The tracker is passive: it never reads a resource itself (the watches deliver the current
// value first) and never rebuilds the self-eligibility cache; it only marks it dirty when the
// available queue ids, the summoner level or the champion counts change. A login of another
// summoner marks nothing: the cache answers only the summoner it was built for, and a self
// query for anyone else rebuilds (eligibility/gatekeeper.h). Handlers run on the core thread
// that delivers the watch update, one at a time, possibly nested inside a yield of a query
// that awaits the gatekeeper.
//
// Watches, in the order start opens them: session, practice-game switch, gatekeeper switch,
// queues, current summoner; champion counts and leagues are opened by the session handler
// when a summoner is first seen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "eligibility/records.h"
#include "eligibility/state.h"
#include "runtime/runtime_types.h"

namespace Tarvik::Client::QueueEligibility {

namespace TrackerMessages {
inline constexpr const char* kQueuesChanged =
    "Queue Eligibility configuration: queues changed, self eligibility is dirty";
inline constexpr const char* kLevelChanged =
    "Queue Eligibility configuration: player level changed, self eligibility is dirty";
inline constexpr const char* kChampionsChanged =
    "Queue Eligibility configuration: champions changed, self eligibility is dirty";
inline constexpr const char* kComplete = "Queue Eligibility configuration: COMPLETE";
inline constexpr const char* kIncomplete = "Queue Eligibility configuration: incomplete%s%s";
inline constexpr const char* kMissingQueues = " (Queues)";
inline constexpr const char* kMissingChampions = " (Champions)";
}  // namespace TrackerMessages

// Watched paths, in the order they are opened.
namespace TrackedResources {
inline constexpr const char* kSession = "/qor-login/v1/session";
inline constexpr const char* kPracticeGame =
    "/qor-platform-config/v1/namespaces/ClientSystemStates/practiceGameEnabled";
inline constexpr const char* kGatekeeperSwitch =
    "/qor-platform-config/v1/namespaces/MoxLobby/QueueEligibilityGateKeeperEnabled";
inline constexpr const char* kQueues = "/qor-game-queues/v1/queues";
inline constexpr const char* kCurrentSummoner = "/qor-summoner/v1/current-summoner";
// %1: the current summoner id in decimal.
inline constexpr const char* kChampionCounts =
    "/qor-champions/v1/inventories/%1/champions-playable-count";
inline constexpr const char* kLeagues = "/qor-leagues/v1/summoner-leagues/%1";
// The resource the completion event names.
inline constexpr const char* kInitialConfigurationComplete =
    "/qor-queue-eligibility/v1/initial-configuration-complete";
}  // namespace TrackedResources

// What handlers ask of the module.
class TrackerEffects {
public:
    virtual ~TrackerEffects() = default;
    // Opens the champion-count watch, then the league watch, for summonerId.
    virtual void openSummonerWatches(uint64_t summonerId) = 0;
    // Sends the completion resource event (Update, value true).
    virtual void announceCompletion() = 0;
};

using EventType = PluginResourceEventType;

// Change detectors.
// The ids of the Available entries of queues, in their order.
std::vector<int32_t> availableQueueIdsOf(std::span<const Api::Queue> queues);
// Equal: same length and the same ids in the same positions.
bool availableQueueIdsChanged(std::span<const int32_t> before, std::span<const int32_t> after);
bool championCountsChanged(const Api::ChampionPlayableCountsForEligibility& before,
                           const Api::ChampionPlayableCountsForEligibility& after);

// Handlers; each receives the watch update's event type and converted value.
void OnSession(EligibilityState& state, TrackerEffects& effects, EventType type,
               const Api::LoginSession& session);
void OnPracticeGame(EligibilityState& state, EventType type, bool enabled);
void OnGatekeeperSwitch(EligibilityState& state, EventType type, std::optional<bool> enabled);
void OnQueues(EligibilityState& state, TrackerEffects& effects, EventType type,
              std::vector<Api::Queue> queues);
void OnCurrentSummoner(EligibilityState& state, EventType type,
                       const Api::SummonerResource& summoner);
void OnChampionCounts(EligibilityState& state, TrackerEffects& effects, EventType type,
                      const Api::ChampionPlayableCountsForEligibility& counts);
void OnLeagues(EligibilityState& state, EventType type, std::vector<Api::League> leagues);

// Announces completion the first time both the queues and the champion counts are in, logs
// what is missing otherwise; returns initialConfigurationComplete.
bool CheckConfiguration(EligibilityState& state, TrackerEffects& effects);

}  // namespace Tarvik::Client::QueueEligibility
