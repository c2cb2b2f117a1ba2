// The test plugin's one exported function.
#include "include/qor_queue_eligibility.h"
#include "runtime/plugin_entry.h"
#include "tests/testplugin/dispatch_test_module.h"

// Passes the handshake to enterPlugin with the module type and short name; C linkage keeps the
// exported name unmangled.
extern "C" QE_EXPORT void QE_CALL load_qe_dispatch_test(QePluginHandshake* handshake) {
    Tarvik::enterPlugin<Tarvik::Testing::DispatchTestModule>(
        handshake, Tarvik::Testing::kDispatchTestShortName);
}
