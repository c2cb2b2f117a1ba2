// dispatch_test_module.h — a small plugin whose routes exercise the dispatcher.
//
// Defines: DispatchTestModule (short name "qe-dispatch-test", entry load_qe_dispatch_test),
// its records (TestColor, TestPoint, TestNumbers, TestLists, TestPalette) and
// kDispatchTestShortName. Its routes take every kind of parameter (bool, the integer widths,
// double, string, enum, struct, vector, map, object), use the three kinds of path
// placeholder, and include handlers that fail or throw. It also watches one document of
// another plugin, kWorldPath, and answers with what the last change event brought.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "binding/property.h"
#include "runtime/module.h"

namespace Tarvik::Testing {

inline constexpr const char* kDispatchTestShortName = "qe-dispatch-test";
// The watched document; GET /test/v1/world answers {events: changes seen, value: its data}.
inline constexpr const char* kWorldPath = "/test-world/v1/value";

enum class TestColor : int32_t {
    Red = 1,
    Green = 2,
    Blue = 3,
};

struct TestPoint {
    int32_t x = 0;
    int32_t y = 0;
    TestColor color = TestColor::Red;
    std::vector<std::string> tags;
};

struct TestNumbers {
    int8_t i8 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double real = 0;
};

struct TestLists {
    std::vector<uint64_t> summonerIds;
    std::vector<int32_t> queueIds;
};

struct TestPalette {
    TestColor color = TestColor::Red;
    std::map<std::string, int32_t> weights;
};

class DispatchTestModule : public PluginModule {
public:
    DispatchTestModule();
    ~DispatchTestModule() override;

    void registerApi() override;
    bool start() override;

private:
    BindingProperty world_;
    uint32_t worldEvents_ = 0;
};

}  // namespace Tarvik::Testing
