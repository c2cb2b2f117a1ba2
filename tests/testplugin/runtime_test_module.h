// runtime_test_module.h — a small plugin whose routes drive the runtime's services.
//
// Defines: RuntimeTestModule (short name "qe-runtime-test", entry load_qe_runtime_test), its
// record TestRecord and kRuntimeTestShortName. Each route runs one service of the module
// (typed requests, named-value posts, yields, service-proxy calls awaited, watches whose
// updates it keeps as text lines, resource events, telemetry), so that the host tests reach
// them end to end through the loaded library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/module.h"

namespace Tarvik::Testing {

inline constexpr const char* kRuntimeTestShortName = "qe-runtime-test";

struct TestRecord {
    int32_t id = 0;
    std::string name;
};

class RuntimeTestModule : public PluginModule {
public:
    RuntimeTestModule();
    ~RuntimeTestModule() override;

    void registerApi() override;

private:
    void openWatch(const std::string& path, const std::string& kind);

    // "uri|eventType|value" per update that reached a watch handler, in order.
    std::vector<std::string> updates_;
};

}  // namespace Tarvik::Testing
