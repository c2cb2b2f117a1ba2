// module.h — the queue-eligibility plugin's module class.
//
// Defines: QueueEligibilityModule, the plugin class the entry function creates, and
// kQueueEligibilityShortName. It overrides the destructor, registerApi (its records and
// routes) and start (its watches); its eligibility state joins it with the configuration
// tracker.
#pragma once

#include "runtime/module.h"

namespace Tarvik::Client::QueueEligibility {

inline constexpr const char* kQueueEligibilityShortName = "qor-queue-eligibility";

class QueueEligibilityModule : public PluginModule {
public:
    QueueEligibilityModule();
    ~QueueEligibilityModule() override;

    void registerApi() override;
    bool start() override;
};

}  // namespace Tarvik::Client::QueueEligibility
