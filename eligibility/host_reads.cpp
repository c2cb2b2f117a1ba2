#include "eligibility/host_reads.h"

#include "diagnostics/format.h"
#include "eligibility/interim_requests.h"

namespace Tarvik::Client::QueueEligibility {

using namespace Api;

MaybeType<Failure, std::vector<Queue>> HostEligibilityReads::queues() {
    return typedGet<std::vector<Queue>>(*module_, ReadPaths::kQueues);
}

MaybeType<Failure, SummonerResource> HostEligibilityReads::summoner(uint64_t summonerId) {
    return typedGet<SummonerResource>(*module_, formatText(ReadPaths::kSummoner, summonerId));
}

MaybeType<Failure, std::vector<CollectionsChampion>> HostEligibilityReads::championInventory(
    uint64_t summonerId) {
    return typedGet<std::vector<CollectionsChampion>>(
        *module_, formatText(ReadPaths::kChampionInventory, summonerId));
}

MaybeType<Failure, QueueShutdownStatus> HostEligibilityReads::queueShutdownStatus(int32_t queueId) {
    return typedGet<QueueShutdownStatus>(*module_, formatText(ReadPaths::kQueueStatus, queueId));
}

MaybeType<Failure, std::vector<int32_t>> HostEligibilityReads::disabledQueues() {
    return typedGet<std::vector<int32_t>>(*module_, ReadPaths::kDisabledQueues);
}

MaybeType<Failure, QueueShutdownStatus> HostEligibilityReads::customShutdownStatus() {
    return typedGet<QueueShutdownStatus>(*module_, ReadPaths::kCustomStatus);
}

}  // namespace Tarvik::Client::QueueEligibility
