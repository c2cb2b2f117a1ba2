/*
 * Registers a set of types and routes whose handlers mostly hand their converted arguments
 * straight back, so that a caller can compare the answer with what it sent. Other handlers fail,
 * throw or describe the request they were given. Apart from the routes, start() watches one
 * document; its callback updates worldEvents_ and world_, which the world route reads when it is
 * asked.
 */
#include "tests/testplugin/dispatch_test_module.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "diagnostics/maybe.h"

namespace Tarvik::Testing {

DispatchTestModule::DispatchTestModule() = default;
DispatchTestModule::~DispatchTestModule() = default;

void DispatchTestModule::registerApi() {
    registerEnum<TestColor>("Color")
        .value("Red", TestColor::Red)
        .value("Green", TestColor::Green)
        .value("Blue", TestColor::Blue);
    // A struct that is not registered cannot be converted to a property, so each record that a
    // route below takes or returns is registered here under the field names used on the wire.
    registerStruct<TestPoint>("Point")
        .field("x", &TestPoint::x)
        .field("y", &TestPoint::y)
        .field("color", &TestPoint::color)
        .field("tags", &TestPoint::tags);
    registerStruct<TestNumbers>("Numbers")
        .field("i8", &TestNumbers::i8)
        .field("u16", &TestNumbers::u16)
        .field("i32", &TestNumbers::i32)
        .field("u32", &TestNumbers::u32)
        .field("i64", &TestNumbers::i64)
        .field("u64", &TestNumbers::u64)
        .field("real", &TestNumbers::real);
    registerStruct<TestLists>("Lists")
        .field("summonerIds", &TestLists::summonerIds)
        .field("queueIds", &TestLists::queueIds);
    registerStruct<TestPalette>("Palette")
        .field("color", &TestPalette::color)
        .field("weights", &TestPalette::weights);

    route(QE_METHOD_GET, "/test/v1/flag", [](bool flag) { return flag; }).argument("flag");
    // Argument names pair with the handler's parameters by position, so their order must follow
    // the parameter list. The parameters in turn match the fields of TestNumbers in order and
    // type; the braces reject a narrowing conversion at compile time, but not two swapped values
    // of the same type.
    route(QE_METHOD_GET, "/test/v1/numbers",
          [](int8_t i8, uint16_t u16, int32_t i32, uint32_t u32, int64_t i64, uint64_t u64,
             double real) { return TestNumbers{i8, u16, i32, u32, i64, u64, real}; })
        .argument("i8")
        .argument("u16")
        .argument("i32")
        .argument("u32")
        .argument("i64")
        .argument("u64")
        .argument("real");
    // Mixes a path placeholder with an argument that the path does not hold: id "a" and n 5 answer
    // "a:5".
    route(QE_METHOD_GET, "/test/v1/items/{id}",
          [](const std::string& id, int32_t n) { return id + ":" + std::to_string(n); })
        .argument("id")
        .argument("n");
    route(QE_METHOD_GET, "/test/v1/files/{+rest}", [](std::string rest) {
        return rest;
    }).argument("rest");
    route(QE_METHOD_GET, "/test/v1/page{#part}", [](std::string part) {
        return part;
    }).argument("part");
    // Adds 1 to x so that the answer differs from the body: x 4 comes back as 5, with the other
    // fields unchanged.
    route(QE_METHOD_POST, "/test/v1/points/", [](TestPoint point) {
        point.x += 1;
        return point;
    }).bodyArgument("point");
    route(QE_METHOD_GET, "/test/v1/lists",
          [](std::vector<uint64_t> summonerIds, std::vector<int32_t> queueIds) {
              return TestLists{std::move(summonerIds), std::move(queueIds)};
          })
        .queryArgument("summonerIds")
        .queryArgument("queueIds");
    route(QE_METHOD_GET, "/test/v1/palette",
          [](TestColor color, std::map<std::string, int32_t> weights) {
              return TestPalette{color, std::move(weights)};
          })
        .argument("color")
        .argument("weights");
    route(QE_METHOD_POST, "/test/v1/object", [](BindingProperty value) {
        return value;
    }).bodyArgument("value");
    route(QE_METHOD_GET, "/test/v1/header", [](std::string token) {
        return token;
    }).locatedArgument(ArgumentLocation::Header, "token", {}, nullptr, {});
    route(QE_METHOD_ANY, "/test/v1/anything", [](int32_t n) { return n * 2; }).argument("n");
    // Fails on every call. Status 0 selects the constructor without a status, so both forms of
    // Failure can be reached. The return type is written out because the lambda would otherwise
    // deduce plain Failure, with no value type for the route.
    route(QE_METHOD_GET, "/test/v1/fail",
          [](std::string message, uint32_t status) -> MaybeType<Failure, int32_t> {
              if (status == 0) {
                  return Failure(std::move(message));
              }
              return Failure(status, std::move(message));
          })
        .argument("message")
        .argument("status");
    // The two returns have different types, so the lambda compiles only with its return type
    // spelled out. An n of -1 fails; 0 and above answer with no value.
    route(QE_METHOD_POST, "/test/v1/nothing", [](int32_t n) -> MaybeType<Failure, Empty> {
        if (n < 0) {
            return Failure("negative");
        }
        return Empty{};
    }).argument("n");
    // Sees its request: method, path, a header and the user word, and its one argument.
    route(QE_METHOD_ANY, "/test/v1/details",
          [](const RequestDetails& details, int32_t n) -> std::string {
              auto agent = details.headers.find("user-agent");
              // Eight fields joined by "|" in a fixed order. A missing user-agent leaves its field
              // empty rather than dropping it, so the positions of the later fields hold. The
              // request details have no argument name of their own; only n does.
              return std::string(requestMethodText(details.method)) + "|" + details.customMethod +
                     "|" + details.path + "|" +
                     (agent != details.headers.end() ? agent->second : "") + "|" +
                     std::to_string(details.userWord) + "|" + std::to_string(n) + "|" +
                     std::to_string(details.arguments.size()) + "|" +
                     (details.time > 0 && details.registry != nullptr ? "timed" : "untimed");
          })
        .argument("n");
    // Without the explicit return type the lambda would deduce void, as it has no return
    // statement.
    route(QE_METHOD_GET, "/test/v1/throws",
          []() -> int32_t { throw std::runtime_error("handler threw"); });
    // Before the first event this answers 0 events and a default property.
    route(QE_METHOD_GET, "/test/v1/world", [this]() {
        BindingProperty answer;
        answer.field("events").setUnsigned(worldEvents_);
        answer.field("value") = world_;
        return answer;
    });
}

bool DispatchTestModule::start() {
    // The watch is put in place before the subscription, so that a change the subscription brings
    // finds its handler. Events of every type are counted, while only the data of the latest one
    // is kept.
    putWatch(kWorldPath, [this](const Resource& resource) {
        ++worldEvents_;
        world_ = resource.data;
    });
    subscribe(kWorldPath);
    return true;
}

}  // namespace Tarvik::Testing
