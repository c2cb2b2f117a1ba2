#include "eligibility/module.h"

namespace Tarvik::Client::QueueEligibility {

QueueEligibilityModule::QueueEligibilityModule() = default;

QueueEligibilityModule::~QueueEligibilityModule() = default;

void QueueEligibilityModule::registerApi() {}

bool QueueEligibilityModule::start() {
    return true;
}

}  // namespace Tarvik::Client::QueueEligibility
