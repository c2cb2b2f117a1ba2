// The runtime test plugin's one exported function.
#include "include/qor_queue_eligibility.h"
#include "runtime/plugin_entry.h"
#include "tests/testplugin/runtime_test_module.h"

// Passes the handshake to enterPlugin for RuntimeTestModule; a loader can look the function up by
// its plain, unmangled C name.
extern "C" QE_EXPORT void QE_CALL load_qe_runtime_test(QePluginHandshake* handshake) {
    Tarvik::enterPlugin<Tarvik::Testing::RuntimeTestModule>(handshake,
                                                            Tarvik::Testing::kRuntimeTestShortName);
}
