#include "eligibility/tracker.h"

#include <algorithm>
#include <utility>

#include "diagnostics/log.h"

namespace Tarvik::Client::QueueEligibility {

using namespace Api;

namespace {

bool isChange(EventType type) noexcept {
    return type == EventType::Create || type == EventType::Update;
}

}  // namespace

std::vector<int32_t> availableQueueIdsOf(std::span<const Queue> queues) {
    std::vector<int32_t> ids;
    for (const Queue& queue : queues) {
        if (queue.queueAvailability == QueueAvailability::Available) {
            ids.push_back(queue.id);
        }
    }
    return ids;
}

bool availableQueueIdsChanged(std::span<const int32_t> before, std::span<const int32_t> after) {
    // The four-iterator form also compares lengths, so {1, 2} against {1, 2, 3} is a change and
    // neither range is read past its end.
    return !std::equal(before.begin(), before.end(), after.begin(), after.end());
}

bool championCountsChanged(const ChampionPlayableCountsForEligibility& before,
                           const ChampionPlayableCountsForEligibility& after) {
    return !(before == after);
}

void OnSession(EligibilityState& state, TrackerEffects& effects, EventType type,
               const LoginSession& session) {
    if (type == EventType::Delete) {
        state.hasSummoner = false;
        state.currentSummonerId = 0;
        return;
    }
    if (!isChange(type)) {
        return;
    }
    const bool had = state.hasSummoner;
    state.hasSummoner = session.state == LoginSessionStates::SUCCEEDED && session.accountId != 0 &&
                        session.summonerId != 0;
    if (!had && state.hasSummoner) {
        state.currentSummonerId = session.summonerId;
        effects.openSummonerWatches(session.summonerId);
    }
}

void OnPracticeGame(EligibilityState& state, EventType type, bool enabled) {
    if (isChange(type)) {
        state.practiceGameEnabled = enabled;
    }
}

void OnGatekeeperSwitch(EligibilityState& state, EventType type, std::optional<bool> enabled) {
    if (isChange(type)) {
        // An update without a value counts as enabled, the same as the initial state.
        state.gatekeeperEnabled = enabled.value_or(true);
    }
}

void OnQueues(EligibilityState& state, TrackerEffects& effects, EventType type,
              std::vector<Queue> queues) {
    if (isChange(type)) {
        // Sorting makes the comparison below ignore delivery order: available ids 3, 1, 2 and
        // later 2, 3, 1 both become 1, 2, 3, so the cache is kept.
        std::stable_sort(queues.begin(), queues.end(),
                         [](const Queue& a, const Queue& b) { return a.id < b.id; });
        // Must come before the move on the next line, which gives the list away.
        std::vector<int32_t> available = availableQueueIdsOf(queues);
        state.queues = std::move(queues);
        if (availableQueueIdsChanged(state.availableQueueIds, available)) {
            log(kLogAlways, kGroupDbg, "%s", TrackerMessages::kQueuesChanged);
            state.selfEligibilityDirty = true;
        }
        state.availableQueueIds = std::move(available);
        state.queuesReceived = true;
    }
    CheckConfiguration(state, effects);
}

void OnCurrentSummoner(EligibilityState& state, EventType type, const SummonerResource& summoner) {
    if (!isChange(type) || summoner.summonerLevel == state.playerLevel) {
        return;
    }
    log(kLogAlways, kGroupDbg, "%s", TrackerMessages::kLevelChanged);
    state.playerLevel = summoner.summonerLevel;
    state.selfEligibilityDirty = true;
}

void OnChampionCounts(EligibilityState& state, TrackerEffects& effects, EventType type,
                      const ChampionPlayableCountsForEligibility& counts) {
    if (isChange(type)) {
        // The first delivery is compared with default counts; even if equal, it still counts as
        // received below.
        if (championCountsChanged(state.championCounts, counts)) {
            log(kLogAlways, kGroupDbg, "%s", TrackerMessages::kChampionsChanged);
            state.selfEligibilityDirty = true;
        }
        state.championCountsReceived = true;
        state.championCounts = counts;
    }
    CheckConfiguration(state, effects);
}

void OnLeagues(EligibilityState& state, EventType type, std::vector<League> leagues) {
    if (isChange(type)) {
        state.leagues = std::move(leagues);
        state.leaguesReceived = true;
    }
}

bool CheckConfiguration(EligibilityState& state, TrackerEffects& effects) {
    if (state.queuesReceived && state.championCountsReceived) {
        if (!state.initialConfigurationComplete) {
            // Set before the announcement, so a nested call during it can't announce twice.
            state.initialConfigurationComplete = true;
            log(kLogAlways, kGroupDbg, "%s", TrackerMessages::kComplete);
            effects.announceCompletion();
        }
    } else {
        log(kLogAlways, kGroupDbg, TrackerMessages::kIncomplete,
            state.queuesReceived ? "" : TrackerMessages::kMissingQueues,
            state.championCountsReceived ? "" : TrackerMessages::kMissingChampions);
    }
    return state.initialConfigurationComplete;
}

}  // namespace Tarvik::Client::QueueEligibility
