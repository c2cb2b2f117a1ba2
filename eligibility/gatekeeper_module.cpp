// The module's side of the gatekeeper path: the backend call through the service proxy, and
// the switch-on routing of the v2/v3 eligibility routes.
#include <chrono>

#include "eligibility/gatekeeper.h"
#include "eligibility/module.h"

namespace Tarvik::Client::QueueEligibility {

namespace {

// A uuid-based service-proxy call, awaited: the core may run this module's handlers inside.
class ServiceProxyGatekeeper final : public GatekeeperBackend {
public:
    explicit ServiceProxyGatekeeper(AppModule& module) noexcept : module_(module) {}

    GatekeeperAnswer query(const VDSP::GetQueueRestrictionsForQueuesRequestV2& request) override {
        return module_.Await(
            module_.ServiceProxyCall<std::vector<VDSP::GatekeeperRestrictionDtoV3>>(
                GatekeeperCall::kService, GatekeeperCall::kMethod, request));
    }

    uint64_t monotonicNanos() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
        return nanos > 0 ? static_cast<uint64_t>(nanos) : 0;
    }

private:
    AppModule& module_;
};

}  // namespace

EligibilityAnswer QueueEligibilityModule::evaluateWithGatekeeper(
    const std::vector<uint64_t>& summonerIds, const std::vector<int32_t>& queueIds) {
    ServiceProxyGatekeeper backend(*this);
    if (summonerIds.size() == 1 && summonerIds.front() == state().currentSummonerId) {
        return SelfEligibility(state(), reads(), backend, summonerIds, queueIds);
    }
    return EvaluateGroup(state(), reads(), backend, summonerIds, queueIds);
}

}  // namespace Tarvik::Client::QueueEligibility
