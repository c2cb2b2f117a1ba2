// The library's one exported function. Compiled only into the shared library, so that test
// programs linking qe_eligibility carry no entry of their own.
#include "eligibility/module.h"
#include "include/qor_queue_eligibility.h"
#include "runtime/plugin_entry.h"

extern "C" QE_EXPORT void QE_CALL load_qor_queue_eligibility(QePluginHandshake* handshake) {
    Tarvik::enterPlugin<Tarvik::Client::QueueEligibility::QueueEligibilityModule>(
        handshake, Tarvik::Client::QueueEligibility::kQueueEligibilityShortName);
}
