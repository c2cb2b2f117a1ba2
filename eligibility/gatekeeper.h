// gatekeeper.h — the gatekeeper path: group evaluation, the backend query and its merge, and
// the self-eligibility cache.
//
// Defines: GatekeeperMessages (every text the path logs or returns), GatekeeperCall (the
// backend's service, method and chunk size), GatekeeperBackend (one awaited backend call),
// MapGatekeeperRestriction and its expiry arithmetic, MergeGatekeeperRestrictions,
// QueryGatekeeper, EvaluateGroup and SelfEligibility.
//
// EvaluateGroup closes what the stored queue list and the shutdown-law list close, asks the
// backend about the rest in chunks of 20 queue ids (strictly one after the other), merges
// its answer into one restriction per code and queue, then applies queue 440's premade rule.
// SelfEligibility answers the logged-in summoner from EligibilityState's cache, rebuilding it
// over every stored queue first when it is stale.
//
// Every backend call is awaited, and the core runs events and other calls of the module
// inside that await: EligibilityState may change across it, so nothing here holds a
// reference, pointer or iterator into the state across a backend call. A rebuild takes a
// ticket; a change the tracker detects while it awaits keeps the cache dirty, and an older
// rebuild finishing after a newer one does not replace the newer cache. Runs on the core
// thread that entered the module.
//
// A self answer always concerns the summoner it was asked for. The cache serves only the
// summoner it was built for; a self query for anyone else rebuilds. A rebuild that returns
// with no newer one installed meanwhile installs its result and answers from it. One that
// returns after a newer rebuild (nested inside its await) installed answers from that newer
// cache when it was built for the same summoner, and otherwise from its own result,
// installing nothing.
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
#include "eligibility/rules.h"
#include "eligibility/state.h"

namespace Tarvik::Client::QueueEligibility {

namespace GatekeeperMessages {
inline constexpr std::string_view kUnavailable = "UNAVAILABLE";
// Returned (%1 the backend failure's message) and logged (printf); the blank before each
// colon is part of the text.
inline constexpr std::string_view kQueryFailed = "Failed to get gatekeeper restrictions : %1";
inline constexpr const char* kQueryFailedLog = "Failed to get gatekeeper restrictions : %s";
inline constexpr const char* kManyQueuesLog =
    "Querying eligibility for %ld queues, unexpected configuration";
inline constexpr const char* kUnmappedReasonLog = "Unable to map gatekeeper reason: %s";
inline constexpr const char* kNoQueueDetailsLog =
    "Unable to provide eligibility restriction arguments because queue details were not "
    "available: %u";
inline constexpr const char* kRebuildingLog =
    "Queue Eligibility configuration: self eligibility is dirty, rebuilding";
}  // namespace GatekeeperMessages

namespace GatekeeperCall {
inline constexpr std::string_view kService = "gatekeeper";
inline constexpr std::string_view kMethod = "getQueueRestrictionsForQueuesV2";
// Queue ids per backend call.
inline constexpr std::size_t kChunkSize = 20;
}  // namespace GatekeeperCall

using GatekeeperAnswer = MaybeType<Failure, std::vector<VDSP::GatekeeperRestrictionDtoV3>>;
using EligibilityResult = MaybeType<Failure, std::vector<Api::Eligibility>>;

// One backend call and its answer. A running module sends it through the service proxy and
// awaits the reply, so the core may run handlers of the module before query returns.
class GatekeeperBackend {
public:
    virtual ~GatekeeperBackend() = default;
    virtual GatekeeperAnswer query(const VDSP::GetQueueRestrictionsForQueuesRequestV2& request) = 0;
    // The monotonic (steady) clock's reading in nanoseconds.
    virtual uint64_t monotonicNanos() = 0;
};

// The end of a restriction with remainingMillis left, in monotonic milliseconds; 0 when
// nothing is left. Exact for every remainingMillis: floor(now / 1e6) + remainingMillis, never
// the wrapped product remainingMillis * 1e6.
uint64_t GatekeeperExpiry(int64_t remainingMillis, uint64_t nowNanos) noexcept;

// One backend record as a restriction: its code (UnknownRestriction for a reason outside the
// table, with a warning), expiry, summoner and the code's argument from the first stored
// queue with the record's id (a warning and no argument when there is none).
Api::EligibilityRestriction MapGatekeeperRestriction(const VDSP::GatekeeperRestrictionDtoV3& record,
                                                     std::span<const Api::Queue> queues,
                                                     uint64_t nowNanos);

// The codes the path drops after mapping: dodge, in-game, leaver benched, leaver warning.
bool IsDroppedGatekeeperCode(Api::EligibilityRestrictionCode code) noexcept;

// (queue id, restriction) in the backend's order.
using PendingRestrictions = std::vector<std::pair<int32_t, Api::EligibilityRestriction>>;

// Into every entry of the pair's queue: the first summoner of a restriction whose code the
// entry already holds joins each of those restrictions, any other restriction is appended;
// the entry is closed either way. Pairs for queues outside result are dropped.
void MergeGatekeeperRestrictions(std::span<Api::Eligibility> result,
                                 const PendingRestrictions& pending);

// One backend call about the queues of entries (one chunk, in order), whose answer is merged
// into those entries alone: a record for a queue not asked about is left out. False with the
// message in error when it fails. The stored queue list is read from state after the call
// returns.
bool QueryGatekeeper(GatekeeperBackend& backend, const EligibilityState& state,
                     std::span<Api::Eligibility> entries, std::span<const uint64_t> summonerIds,
                     std::string& error);

// The gatekeeper-path evaluation: one entry per requested queue id, in request order.
EligibilityResult EvaluateGroup(EligibilityState& state, EligibilityReads& reads,
                                GatekeeperBackend& backend, std::span<const uint64_t> summonerIds,
                                std::span<const int32_t> queueIds);

// The logged-in summoner's answer from the cache (summonerIds holds that summoner alone),
// rebuilt first when stale or built for another summoner.
EligibilityResult SelfEligibility(EligibilityState& state, EligibilityReads& reads,
                                  GatekeeperBackend& backend, std::span<const uint64_t> summonerIds,
                                  std::span<const int32_t> queueIds);

}  // namespace Tarvik::Client::QueueEligibility
