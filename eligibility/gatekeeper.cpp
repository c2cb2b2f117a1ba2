#include "eligibility/gatekeeper.h"

#include <algorithm>
#include <limits>

#include "diagnostics/format.h"
#include "diagnostics/log.h"

namespace Tarvik::Client::QueueEligibility {

using namespace Api;
using Code = EligibilityRestrictionCode;

// Returns a time in milliseconds on the same clock as nowNanos, or 0 when no time remains. With
// 1500 ms remaining and now at 2,000,999,999 ns, the result is 2000 + 1500 = 3500.
uint64_t GatekeeperExpiry(int64_t remainingMillis, uint64_t nowNanos) noexcept {
    if (remainingMillis <= 0) {
        return 0;
    }
    // (now + remaining * 1e6) / 1e6 truncated is floor(now / 1e6) + remaining, since the
    // product is a whole number of milliseconds. The sum stays below 2^64: remaining is below
    // 2^63 and now / 1e6 below 2^45.
    return nowNanos / 1'000'000 + static_cast<uint64_t>(remainingMillis);
}

EligibilityRestriction MapGatekeeperRestriction(const VDSP::GatekeeperRestrictionDtoV3& record,
                                                std::span<const Queue> queues, uint64_t nowNanos) {
    EligibilityRestriction restriction;
    if (auto code = GatekeeperReasonCodes::find(record.reason)) {
        restriction.restrictionCode = *code;
    } else {
        log(kLogWarn, kGroupDbg, GatekeeperMessages::kUnmappedReasonLog, record.reason.c_str());
        // An unrecognised reason still restricts the player; it is reported as unknown rather than
        // discarded.
        restriction.restrictionCode = Code::UnknownRestriction;
    }
    restriction.expiredTimestamp = GatekeeperExpiry(record.remainingMillis, nowNanos);
    // Exactly one summoner per mapped record, which is why the merge can take just the front id.
    restriction.summonerIds.push_back(record.summonerId);

    const Queue* queue = findQueue(queues, record.queueId);
    if (queue == nullptr) {
        log(kLogWarn, kGroupDbg, GatekeeperMessages::kNoQueueDetailsLog,
            static_cast<unsigned>(record.queueId));
        // Without the queue's details the restriction still applies, only without its arguments.
        return restriction;
    }
    // These four codes carry the queue's own limit as text; the others need no argument.
    switch (restriction.restrictionCode) {
        case Code::PlayerAvailableChampionRestriction:
            restriction.restrictionArgs.emplace(RestrictionArgs::kPlayerAvailableChampion,
                                                std::to_string(queue->championsRequiredToPlay));
            break;
        case Code::TeamMaxSizeRestriction:
            restriction.restrictionArgs.emplace(RestrictionArgs::kTeamMaxSize,
                                                std::to_string(queue->maximumParticipantListSize));
            break;
        case Code::PlayerMaxLevelRestriction:
            restriction.restrictionArgs.emplace(RestrictionArgs::kPlayerMaxLevel,
                                                std::to_string(queue->maxLevel));
            break;
        case Code::PlayerMinLevelRestriction:
            restriction.restrictionArgs.emplace(RestrictionArgs::kPlayerMinLevel,
                                                std::to_string(queue->minLevel));
            break;
        default:
            break;
    }
    return restriction;
}

// Restrictions with these codes are filtered out before merging, so on their own they leave a
// queue eligible.
bool IsDroppedGatekeeperCode(Code code) noexcept {
    return code == Code::PlayerDodgeRestriction || code == Code::PlayerInGameRestriction ||
           code == Code::PlayerLeaverBenchedRestriction ||
           code == Code::PlayerLeaverTaintedWarningRestriction;
}

// Gathers summoners blocked for the same reason under one restriction. Two records for queue 7
// with the same code, for summoners 11 and 12, give one restriction listing both; its expiry and
// arguments are those of the first record.
void MergeGatekeeperRestrictions(std::span<Eligibility> result,
                                 const PendingRestrictions& pending) {
    for (const auto& [queueId, restriction] : pending) {
        // The scan does not stop at the first hit, so a queue id requested twice is restricted in
        // both entries.
        for (Eligibility& entry : result) {
            if (entry.queueId != queueId) {
                continue;
            }
            bool joined = false;
            // Guards the front() call below; a restriction without summoners is added as its own
            // entry.
            if (!restriction.summonerIds.empty()) {
                for (EligibilityRestriction& held : entry.restrictions) {
                    if (held.restrictionCode == restriction.restrictionCode) {
                        held.summonerIds.push_back(restriction.summonerIds.front());
                        joined = true;
                    }
                }
            }
            if (!joined) {
                entry.restrictions.push_back(restriction);
            }
            entry.eligible = false;
        }
    }
}

bool QueryGatekeeper(GatekeeperBackend& backend, const EligibilityState& state,
                     std::span<Eligibility> entries, std::span<const uint64_t> summonerIds,
                     std::string& error) {
    VDSP::GetQueueRestrictionsForQueuesRequestV2 request;
    request.queueIds.reserve(entries.size());
    for (const Eligibility& entry : entries) {
        request.queueIds.push_back(entry.queueId);
    }
    request.summonerIds.assign(summonerIds.begin(), summonerIds.end());
    request.queueRestrictionsToExclude = ExcludedGatekeeperReasons::list();

    GatekeeperAnswer answer = backend.query(request);
    if (answer.failed()) {
        const std::string& reason = answer.failure().message();
        log(kLogError, kGroupDbg, GatekeeperMessages::kQueryFailedLog, reason.c_str());
        error = formatText(GatekeeperMessages::kQueryFailed, reason);
        return false;
    }

    // Read only now: the queue list may have been replaced while the call was awaited.
    std::span<const Queue> queues = state.queues;
    const uint64_t now = backend.monotonicNanos();
    PendingRestrictions pending;
    pending.reserve(answer.value().size());
    for (const VDSP::GatekeeperRestrictionDtoV3& record : answer.value()) {
        EligibilityRestriction restriction = MapGatekeeperRestriction(record, queues, now);
        if (!IsDroppedGatekeeperCode(restriction.restrictionCode)) {
            pending.emplace_back(record.queueId, std::move(restriction));
        }
    }
    // Only the entries asked about take the answer: a record for any other queue matches none.
    MergeGatekeeperRestrictions(entries, pending);
    return true;
}

EligibilityResult EvaluateGroup(EligibilityState& state, EligibilityReads& reads,
                                GatekeeperBackend& backend, std::span<const uint64_t> summonerIds,
                                std::span<const int32_t> queueIds) {
    if (!state.queuesReceived) {
        return Failure(std::string(GatekeeperMessages::kUnavailable));
    }
    std::vector<Eligibility> result(queueIds.size());
    for (std::size_t i = 0; i < queueIds.size(); ++i) {
        result[i].queueId = queueIds[i];
        result[i].eligible = true;
    }
    ApplyAvailabilityGroupRule(result, state.queues);
    auto disabled = CheckDisabledQueues(reads, result, state.currentSummonerId);
    if (disabled.failed()) {
        return std::move(disabled).failure();
    }

    // The open entries, in result order: only they are sent, and each chunk's answer fills
    // only its own entries. A record for a queue closed above, or for one of another chunk
    // (the same id asked twice across a chunk boundary), is left out.
    std::vector<std::size_t> asked;
    asked.reserve(result.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (result[i].eligible) {
            asked.push_back(i);
        }
    }
    if (asked.size() > GatekeeperCall::kChunkSize) {
        log(kLogWarn, kGroupDbg, GatekeeperMessages::kManyQueuesLog,
            static_cast<long>(
                std::min<std::size_t>(asked.size(), std::numeric_limits<long>::max())));
    }
    std::vector<Eligibility> chunk;
    chunk.reserve(std::min(GatekeeperCall::kChunkSize, asked.size()));
    for (std::size_t start = 0; start < asked.size(); start += GatekeeperCall::kChunkSize) {
        const std::size_t end = std::min(asked.size(), start + GatekeeperCall::kChunkSize);
        chunk.clear();
        for (std::size_t i = start; i < end; ++i) {
            chunk.push_back(std::move(result[asked[i]]));
        }
        std::string error;
        if (!QueryGatekeeper(backend, state, chunk, summonerIds, error)) {
            return Failure(std::move(error));
        }
        for (std::size_t i = start; i < end; ++i) {
            result[asked[i]] = std::move(chunk[i - start]);
        }
    }

    ApplyPremadeSizeRule(result, state.queues, summonerIds.size());
    return result;
}

EligibilityResult SelfEligibility(EligibilityState& state, EligibilityReads& reads,
                                  GatekeeperBackend& backend, std::span<const uint64_t> summonerIds,
                                  std::span<const int32_t> queueIds) {
    const uint64_t summoner = summonerIds.empty() ? 0 : summonerIds.front();
    // What the answer is copied from: the installed cache, unless this query's own rebuild
    // lost to a newer one built for another summoner.
    std::vector<Eligibility> own;
    const std::vector<Eligibility>* source = &state.selfEligibility;
    // Stale: marked dirty, built for another summoner (it outlives a logout), or a rebuild that
    // began on a stale cache has not installed yet (a query nested inside its await must not
    // answer from what it is replacing).
    if (state.selfEligibilityDirty || state.selfEligibilitySummonerId != summoner ||
        state.selfRebuildInstalled < state.selfRebuildsStarted) {
        log(kLogAlways, kGroupDbg, GatekeeperMessages::kRebuildingLog);
        const uint64_t ticket = ++state.selfRebuildsStarted;
        // Cleared before the await, so that a change detected meanwhile leaves it set.
        state.selfEligibilityDirty = false;
        std::vector<int32_t> ids;
        ids.reserve(state.queues.size());
        for (const Queue& queue : state.queues) {
            ids.push_back(queue.id);
        }
        EligibilityResult rebuilt = EvaluateGroup(state, reads, backend, summonerIds, ids);
        if (rebuilt.failed()) {
            if (state.selfRebuildInstalled < ticket) {
                state.selfEligibilityDirty = true;
            }
            return rebuilt;
        }
        if (ticket > state.selfRebuildInstalled) {
            state.selfEligibility = std::move(rebuilt).value();
            state.selfRebuildInstalled = ticket;
            state.selfEligibilitySummonerId = summoner;
        } else if (state.selfEligibilitySummonerId != summoner) {
            // A newer rebuild, nested inside this one's await, installed another summoner's
            // cache (a logout and login came between): answer from this rebuild, install
            // nothing. A newer cache for the same summoner is at least as fresh: use it.
            own = std::move(rebuilt).value();
            source = &own;
        }
    }

    const std::vector<Eligibility>& cache = *source;
    std::vector<Eligibility> answer;
    answer.reserve(queueIds.size());
    for (int32_t queueId : queueIds) {
        auto cached = std::find_if(cache.begin(), cache.end(), [queueId](const Eligibility& entry) {
            return entry.queueId == queueId;
        });
        if (cached != cache.end()) {
            answer.push_back(*cached);
            continue;
        }
        Eligibility& unsupported = answer.emplace_back();
        unsupported.queueId = queueId;
        addRestriction(unsupported, Code::QueueUnsupported);
    }
    return answer;
}

}  // namespace Tarvik::Client::QueueEligibility
