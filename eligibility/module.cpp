/*
 * Connects the eligibility rules to the running plugin. Registration publishes the record types
 * and routes, and start opens the watches whose updates the tracker's handlers write into state_.
 * The route handlers then answer from that state and from the reads, choosing between the local
 * rules and the gatekeeper path by the switch held in state_. The tracker calls back through
 * TrackerEffects to open the watches that need a summoner id and to announce that the initial
 * configuration is complete.
 */
#include "eligibility/module.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "diagnostics/format.h"
#include "eligibility/host_reads.h"

namespace Tarvik::Client::QueueEligibility {

using namespace Api;

// The reads object only stores a pointer to this module, which is why it can be built before the
// module has finished constructing.
QueueEligibilityModule::QueueEligibilityModule()
    : reads_(std::make_unique<HostEligibilityReads>(*this)) {}

QueueEligibilityModule::~QueueEligibilityModule() = default;

void QueueEligibilityModule::registerApi() {
    registerPublicTypes(*this);
    registerBackendRecords(typeRegistry(), backendNames_);

    route(QE_METHOD_POST, EligibilityRoutes::kV1Eligibility, [this](EligibilityQueryParams params) {
        return eligibilityV1(params);
    }).bodyArgument("eligibilityQueryParam");
    route(QE_METHOD_POST, EligibilityRoutes::kV2Eligibility, [this](EligibilityQueryParams params) {
        return eligibilityV2(params);
    }).bodyArgument("eligibilityQueryParam");
    // The queryArgument calls name the lambda's parameters in order, so both lists must change
    // together.
    route(QE_METHOD_GET, EligibilityRoutes::kV3Eligibility,
          [this](std::vector<uint64_t> summonerIds, std::vector<int32_t> queueIds) {
              return eligibilityV3(std::move(summonerIds), std::move(queueIds));
          })
        .queryArgument("summonerIds")
        .queryArgument("queueIds");
    route(QE_METHOD_GET, EligibilityRoutes::kV3Custom,
          [this](int32_t teamSize, std::string pickMode) { return customGame(teamSize, pickMode); })
        .queryArgument("teamSize")
        .queryArgument("pickMode");
    route(QE_METHOD_GET, EligibilityRoutes::kInitialConfigurationComplete,
          [this]() { return initialConfigurationComplete(); });
}

bool QueueEligibilityModule::start() {
    using namespace TrackedResources;
    watchResource<LoginSession>(kSession, [this](EventType type, LoginSession session) {
        // The module is passed as TrackerEffects, which lets the handler open the summoner watches
        // or announce completion; handlers given only state_ cannot do either.
        OnSession(state_, *this, type, session);
    });
    watchResource<bool>(kPracticeGame, [this](EventType type, bool enabled) {
        OnPracticeGame(state_, type, enabled);
    });
    // The optional keeps a missing switch value distinct from false, and the tracker's handler
    // decides what each means.
    watchResource<std::optional<bool>>(kGatekeeperSwitch,
                                       [this](EventType type, std::optional<bool> enabled) {
                                           OnGatekeeperSwitch(state_, type, enabled);
                                       });
    watchResource<std::vector<Queue>>(kQueues, [this](EventType type, std::vector<Queue> queues) {
        OnQueues(state_, *this, type, std::move(queues));
    });
    watchResource<SummonerResource>(kCurrentSummoner,
                                    [this](EventType type, SummonerResource summoner) {
                                        OnCurrentSummoner(state_, type, summoner);
                                    });
    return true;
}

// Uses the local rules whatever the gatekeeper switch says, and passes the ids on in the caller's
// order, unsorted.
EligibilityAnswer QueueEligibilityModule::eligibilityV1(const EligibilityQueryParams& params) {
    return EvaluateLocal(*reads_, state_.currentSummonerId, params.summonerIds, params.queueIds);
}

EligibilityAnswer QueueEligibilityModule::eligibilityV2(const EligibilityQueryParams& params) {
    return eligibilityV3(params.summonerIds, params.queueIds);
}

EligibilityAnswer QueueEligibilityModule::eligibilityV3(std::vector<uint64_t> summonerIds,
                                                        std::vector<int32_t> queueIds) {
    // Sorting works on this call's own copies and keeps duplicates: queue ids 440, 420, 440 become
    // 420, 440, 440. Entries built in request order therefore follow the sorted ids, not the
    // caller's order.
    std::sort(summonerIds.begin(), summonerIds.end());
    std::sort(queueIds.begin(), queueIds.end());
    // The switch is read on every call, so a change seen by the tracker takes effect with the next
    // request.
    if (!state_.gatekeeperEnabled) {
        return EvaluateLocal(*reads_, state_.currentSummonerId, summonerIds, queueIds);
    }
    return evaluateWithGatekeeper(summonerIds, queueIds);
}

// evaluateWithGatekeeper: eligibility/gatekeeper_module.cpp.

EligibilityAnswer QueueEligibilityModule::customGame(int32_t teamSize, const std::string&) {
    // The pick mode is accepted by the route but has no influence on the answer; only the team
    // size and the practice-game flag shape the entry.
    Eligibility entry = CustomGameEntry(teamSize, state_.practiceGameEnabled);
    std::string failure = CheckCustomGameShutdown(*reads_, entry, state_.currentSummonerId);
    // An empty text means the shutdown check went through. Any other text becomes the Failure, and
    // the entry is discarded.
    if (!failure.empty()) {
        return Failure(std::move(failure));
    }
    return std::vector<Eligibility>{std::move(entry)};
}

void QueueEligibilityModule::openSummonerWatches(uint64_t summonerId) {
    using namespace TrackedResources;
    // These paths contain the summoner id, so they cannot be opened in start with the fixed ones.
    watchResource<ChampionPlayableCountsForEligibility>(
        formatText(kChampionCounts, summonerId),
        [this](EventType type, ChampionPlayableCountsForEligibility counts) {
            OnChampionCounts(state_, *this, type, counts);
        });
    watchResource<std::vector<League>>(formatText(kLeagues, summonerId),
                                       [this](EventType type, std::vector<League> leagues) {
                                           OnLeagues(state_, type, std::move(leagues));
                                       });
}

void QueueEligibilityModule::announceCompletion() {
    Resource resource;
    resource.uri = TrackedResources::kInitialConfigurationComplete;
    resource.eventType = PluginResourceEventType::Update;
    resource.data.setBool(true);
    // A value that does not convert sends nothing; there is no one to tell.
    (void)SendResourceEvent(kJsonApiEvent, resource);
}

}  // namespace Tarvik::Client::QueueEligibility
