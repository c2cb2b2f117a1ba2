/*
 * Turns the reads that the eligibility rules need into typed GETs through the module's core. Each
 * method picks a path, fills in an id where the path has one, and hands the value or Failure back
 * as it came, so callers decide what a failed read means. No answer is kept here between calls.
 */
#include "eligibility/host_reads.h"

#include "diagnostics/format.h"
#include "runtime/module.h"

namespace Tarvik::Client::QueueEligibility {

using namespace Api;

MaybeType<Failure, std::vector<Queue>> HostEligibilityReads::queues() {
    return module_->TypedRequest<std::vector<Queue>>(QE_METHOD_GET, ReadPaths::kQueues);
}

// The id replaces %1 in the path, so summoner 42 is read from /qor-summoner/v1/summoners/42.
MaybeType<Failure, SummonerResource> HostEligibilityReads::summoner(uint64_t summonerId) {
    return module_->TypedRequest<SummonerResource>(QE_METHOD_GET,
                                                   formatText(ReadPaths::kSummoner, summonerId));
}

MaybeType<Failure, std::vector<CollectionsChampion>> HostEligibilityReads::championInventory(
    uint64_t summonerId) {
    return module_->TypedRequest<std::vector<CollectionsChampion>>(
        QE_METHOD_GET, formatText(ReadPaths::kChampionInventory, summonerId));
}

// Covers a single queue per request, whereas disabledQueues gets a list of queue ids in one.
MaybeType<Failure, QueueShutdownStatus> HostEligibilityReads::queueShutdownStatus(int32_t queueId) {
    return module_->TypedRequest<QueueShutdownStatus>(QE_METHOD_GET,
                                                      formatText(ReadPaths::kQueueStatus, queueId));
}

MaybeType<Failure, std::vector<int32_t>> HostEligibilityReads::disabledQueues() {
    return module_->TypedRequest<std::vector<int32_t>>(QE_METHOD_GET, ReadPaths::kDisabledQueues);
}

MaybeType<Failure, QueueShutdownStatus> HostEligibilityReads::customShutdownStatus() {
    return module_->TypedRequest<QueueShutdownStatus>(QE_METHOD_GET, ReadPaths::kCustomStatus);
}

}  // namespace Tarvik::Client::QueueEligibility
