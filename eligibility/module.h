// module.h — the queue-eligibility plugin's module class.
//
// Defines: QueueEligibilityModule, the plugin class the entry function creates, its five
// route handlers, and kQueueEligibilityShortName.
//
// It overrides the destructor, registerApi (the eligibility records, then the backend
// records, then the five routes in table order) and start (the five start watches of the
// configuration tracker, in order). Its EligibilityState is changed by the tracker's handlers
// and read by the routes; all of them run on the core thread that calls the module, one call
// at a time (a gatekeeper query yields, and handlers may run inside that yield).
//
// The v2 and v3 routes leave the gatekeeper switch-on branch to evaluateWithGatekeeper, the
// seam where the gatekeeper path (group evaluation and the self-eligibility cache) plugs in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/maybe.h"
#include "eligibility/records.h"
#include "eligibility/rules.h"
#include "eligibility/state.h"
#include "eligibility/tracker.h"
#include "runtime/module.h"

namespace Tarvik::Client::QueueEligibility {

inline constexpr const char* kQueueEligibilityShortName = "qor-queue-eligibility";

// The five routes, in table order.
namespace EligibilityRoutes {
inline constexpr const char* kV1Eligibility = "/qor-queue-eligibility/v1/eligibility";
inline constexpr const char* kV2Eligibility = "/qor-queue-eligibility/v2/eligibility";
inline constexpr const char* kV3Eligibility = "/qor-queue-eligibility/v3/eligibility";
inline constexpr const char* kV3Custom = "/qor-queue-eligibility/v3/custom";
inline constexpr const char* kInitialConfigurationComplete =
    "/qor-queue-eligibility/v1/initial-configuration-complete";
}  // namespace EligibilityRoutes

using EligibilityAnswer = MaybeType<Failure, std::vector<Api::Eligibility>>;

class QueueEligibilityModule : public PluginModule, private TrackerEffects {
public:
    QueueEligibilityModule();
    ~QueueEligibilityModule() override;

    void registerApi() override;
    bool start() override;

    // The route handlers.
    EligibilityAnswer eligibilityV1(const Api::EligibilityQueryParams& params);
    EligibilityAnswer eligibilityV2(const Api::EligibilityQueryParams& params);
    EligibilityAnswer eligibilityV3(std::vector<uint64_t> summonerIds,
                                    std::vector<int32_t> queueIds);
    EligibilityAnswer customGame(int32_t teamSize, const std::string& pickMode);
    bool initialConfigurationComplete() const noexcept {
        return state_.initialConfigurationComplete;
    }

    const EligibilityState& eligibilityState() const noexcept { return state_; }
    const BackendClassNames& backendClassNames() const noexcept { return backendNames_; }

protected:
    // The v2/v3 answer with the gatekeeper switch on, ids sorted: the seam of the gatekeeper
    // path (the self-eligibility cache for the logged-in summoner alone, the group
    // evaluation otherwise).
    EligibilityAnswer evaluateWithGatekeeper(const std::vector<uint64_t>& summonerIds,
                                             const std::vector<int32_t>& queueIds);

    EligibilityState& state() noexcept { return state_; }
    EligibilityReads& reads() noexcept { return *reads_; }

private:
    // Opens a watch of path whose updates reach handler(event type, value of T).
    template <class T, class Handler>
    void watchResource(std::string_view path, Handler handler) {
        Watch<T>(path, [handler = std::move(handler)](const WatchUpdate<T>& update) {
            handler(update.eventType, update.value);
        });
    }

    // TrackerEffects
    void openSummonerWatches(uint64_t summonerId) override;
    void announceCompletion() override;

    EligibilityState state_;
    BackendClassNames backendNames_;
    std::unique_ptr<EligibilityReads> reads_;
};

}  // namespace Tarvik::Client::QueueEligibility
