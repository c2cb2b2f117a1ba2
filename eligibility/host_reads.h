// host_reads.h — the eligibility reads of a running module, through the core.
//
// Defines: HostEligibilityReads, the EligibilityReads whose every read is a typed GET sent
// through the module's core (synchronous on the calling thread), and the paths it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eligibility/rules.h"

namespace Tarvik {
class PluginModule;
}

namespace Tarvik::Client::QueueEligibility {

namespace ReadPaths {
inline constexpr const char* kQueues = "/qor-game-queues/v1/queues";
// %1: a summoner id, a queue id, in decimal.
inline constexpr const char* kSummoner = "/qor-summoner/v1/summoners/%1";
inline constexpr const char* kChampionInventory =
    "/qor-champions/v1/inventories/%1/champions-minimal";
inline constexpr const char* kQueueStatus = "/qor-kr-shutdown-law/v1/queue-status/%1";
inline constexpr const char* kDisabledQueues = "/qor-kr-shutdown-law/v1/disabled-queues";
inline constexpr const char* kCustomStatus = "/qor-kr-shutdown-law/v1/custom-status";
}  // namespace ReadPaths

class HostEligibilityReads final : public EligibilityReads {
public:
    explicit HostEligibilityReads(PluginModule& module) noexcept : module_(&module) {}

    MaybeType<Failure, std::vector<Api::Queue>> queues() override;
    MaybeType<Failure, Api::SummonerResource> summoner(uint64_t summonerId) override;
    MaybeType<Failure, std::vector<Api::CollectionsChampion>> championInventory(
        uint64_t summonerId) override;
    MaybeType<Failure, Api::QueueShutdownStatus> queueShutdownStatus(int32_t queueId) override;
    MaybeType<Failure, std::vector<int32_t>> disabledQueues() override;
    MaybeType<Failure, Api::QueueShutdownStatus> customShutdownStatus() override;

private:
    PluginModule* module_;
};

}  // namespace Tarvik::Client::QueueEligibility
