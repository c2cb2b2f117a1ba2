#include "eligibility/host_reads.h"

#include <cstring>
#include <string_view>

#include "binding/convert.h"
#include "binding/host_object.h"
#include "diagnostics/format.h"
#include "runtime/module.h"

namespace Tarvik::Client::QueueEligibility {

using namespace Api;

namespace {

// Interim typed GET until the runtime's request client is merged: no streamed answers.
template <class T>
MaybeType<Failure, T> typedGet(PluginModule& module, const std::string& path) {
    constexpr std::string_view kResult = "<result>";
    QeHostRequest request;
    std::memset(static_cast<void*>(&request), 0, sizeof request);
    request.method = QE_METHOD_GET;
    request.path = path.c_str();
    request.userWord = module.moduleHandle();
    QeHostResponse response;
    std::memset(static_cast<void*>(&response), 0, sizeof response);
    module.hostSendRequest(&response, &request);
    struct Release {
        QeHostResponse& response;
        ~Release() {
            if (response.release != nullptr) {
                response.release(&response);
            }
        }
    } release{response};
    if (response.result.error != nullptr) {
        return Failure::fromTemplate(response.status, "Error response for {method} {url}: {error}",
                                     {"GET", path, response.result.error});
    }
    auto converting = [&](std::string_view error) -> Failure {
        return Failure::fromTemplate(0, "Error converting response for {method} {url}: {error}",
                                     {"GET", path, error});
    };
    if (response.read != nullptr) {
        return converting("Streamed answers are not read yet");
    }
    HostResult errors{};
    BindingProperty value;
    const bool imported = fromHostObject(errors, value, response.result.value, kResult);
    std::string importError = errors.error != nullptr ? errors.error : "";
    freeHostResult(errors);
    if (!imported) {
        return converting(importError);
    }
    T native{};
    BindingResult assigned = assignNative(native, value, kResult, module.typeRegistry());
    if (assigned.failed()) {
        return converting(assigned.errorMessage());
    }
    return native;
}

}  // namespace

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
