// Calls through the call entry of the test plugin, loaded from its file by the reference host:
// path, query, value entries, headers and body in; status and answer (or message) out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/core_host.h"

namespace Tarvik::Host {
namespace {

// Handed to enter() when the suite is set up, so every test in the file runs against a module
// entered with this one version.
constexpr QeApiVersion kCore{18, 0, 0};

// Loads and initialises the plugin once for the whole suite and shares it through static members.
// Nothing resets the module between tests, so anything a handler keeps carries over to the next
// test.
class DispatchCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new CoreHost();
        std::string error;
        // Each ASSERT returns from this function on failure, so the lines below can rely on the
        // ones above: a loaded library, then a non-null module, then a successful init(). When one
        // fails, the pointers not yet assigned stay null, which the tear-down allows for.
        ASSERT_TRUE(host_->load(QE_TEST_PLUGIN_PATH, &error, "load_qe_dispatch_test")) << error;
        module_ = host_->enter(kCore, &error);
        ASSERT_NE(module_, nullptr) << error;
        ASSERT_TRUE(module_->init());
        // The fixture holds its own description object on the heap, built after init() has
        // succeeded and deleted in the tear-down. call() resolves function names against it.
        api_ = new ApiDescription(module_->description());
    }
    static void TearDownTestSuite() {
        // Null when loading or entering failed. A module that was entered gets its shutdown() even
        // if a later set-up step stopped the suite.
        if (module_ != nullptr) {
            module_->shutdown();
        }
        // Deleting a null pointer does nothing, so this also holds when set-up ended before the
        // description was built.
        delete api_;
        // The library stays mapped; the host is left for the process to end.
        api_ = nullptr;
        module_ = nullptr;
    }

    // Finds the function by name, then lets the module dispatch the request to it. It is static so
    // that its address fits the plain function pointer runCases takes; runCases is outside the
    // class and could not name this protected member itself.
    static CallResult call(const std::string& function, const CallRequest& request) {
        const FunctionInfo* info = api_->findFunction(function);
        if (info == nullptr) {
            // An unknown name never reaches the module. It comes back through `problem`, which
            // runCases expects to be empty even for rows that should fail, so a misspelt function
            // in a table cannot pass as an expected refusal.
            CallResult none;
            none.failed = true;
            none.problem = "no function " + function;
            return none;
        }
        return module_->call(*info, request);
    }

    static inline CoreHost* host_ = nullptr;
    static inline LoadedModule* module_ = nullptr;
    static inline ApiDescription* api_ = nullptr;
};

// One table row. Rows are filled by position, so a field added or moved here shifts the meaning of
// every row below unless they all change with it.
struct CallCase {
    const char* label;
    const char* function;
    uint32_t method;
    const char* path;
    std::vector<ValueEntry> values;
    std::vector<Header> headers;
    const char* contentType;
    // A row's {} leaves this unset, meaning no body at all, while std::string("{}") is a body of
    // two characters holding an empty JSON object.
    std::optional<std::string> body;
    // The answer's rendering, or the exact error text when failed.
    bool failed;
    // In these tables 0 goes with success and also with argument and body errors, 404 with a
    // method or path that does not match the named function, and other values with a handler that
    // failed or threw.
    uint32_t status;
    const char* answer;
};

// An entry bound by argument name. The whole name has to match: "summonerIds.0" is not split into
// a name and an index the way a query name is.
ValueEntry named(const char* name, HostValue value) {
    return {std::string(name), std::move(value)};
}
// An entry without a name, bound by its place in line. Captured path segments count too: for
// /test/v1/items/x the capture holds place 0, so a first positional 7 lands on `n` at place 1, and
// a second one is refused as unknown argument '2'.
ValueEntry positional(HostValue value) {
    return {std::nullopt, std::move(value)};
}

// Sends each row through `call` and compares the whole result. The checks are EXPECTs, so one bad
// row does not hide the rows after it.
void runCases(const std::vector<CallCase>& cases,
              CallResult (*call)(const std::string&, const CallRequest&)) {
    for (const CallCase& c : cases) {
        // Adds the row's label to each failure message inside this pass; without it all rows would
        // report the same source lines.
        SCOPED_TRACE(c.label);
        CallRequest request;
        request.method = c.method;
        request.path = c.path;
        request.values = c.values;
        request.headers = c.headers;
        // Turns the row's null into empty text, since a string must not be built from a null
        // pointer.
        request.contentType = c.contentType != nullptr ? c.contentType : "";
        request.body = c.body;
        const CallResult result = call(c.function, request);
        EXPECT_EQ(result.problem, "");
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.status, c.status);
        if (c.failed) {
            EXPECT_EQ(result.error, c.answer);
            // A failed call must carry no value besides its error text.
            EXPECT_TRUE(result.value.isNone()) << result.value.toString();
        } else {
            EXPECT_EQ(result.value.toString(), c.answer);
        }
        // No row expects these to be set, whether it succeeds or fails. A function that answers
        // with headers or a code needs a test of its own or new fields in CallCase.
        EXPECT_EQ(result.flag, 0);
        EXPECT_EQ(result.code, 0u);
        EXPECT_EQ(result.text, "");
        EXPECT_TRUE(result.headers.empty());
    }
}

// Rows: label, function, method, path, value entries, headers, content type, body; then
// failed, status and the answer's rendering (or the exact error text).
// clang-format off
TEST_F(DispatchCall, ScalarsFromQueryHeadersAndValues) {
    // A missing flag reads as false, but a missing number is an error. Conversions are part of
    // what is pinned: the text "7" becomes 7 and 8.9 becomes 8u for an unsigned argument, and %42
    // decodes to B, giving "Blue". Limits are tested at the edge, with -128 accepted for int8 and
    // 128 refused. Renderings list keys in text order, so i64 comes before i8, and mark unsigned
    // numbers with a trailing u.
    const std::vector<CallCase> cases = {
        {"flag piece without =", "GetTestV1Flag", QE_METHOD_GET, "/test/v1/flag?flag", {}, {}, nullptr, {},
         false, 0, "true"},
        {"flag not supplied", "GetTestV1Flag", QE_METHOD_GET, "/test/v1/flag", {}, {}, nullptr, {},
         false, 0, "false"},
        {"flag false text", "GetTestV1Flag", QE_METHOD_GET, "/test/v1/flag?flag=false", {}, {}, nullptr, {},
         false, 0, "false"},
        {"every integer width", "GetTestV1Numbers", QE_METHOD_GET,
         "/test/v1/numbers?i8=-128&u16=65535&i32=-7&u32=4294967295&i64=-9000000000"
         "&u64=18446744073709551615&real=2.5", {}, {}, nullptr, {},
         false, 0, "{i32: -7, i64: -9000000000, i8: -128, real: 2.5, u16: 65535u, u32: 4294967295u, "
                   "u64: 18446744073709551615u}"},
        {"values by name and position", "GetTestV1Numbers", QE_METHOD_GET, "/test/v1/numbers",
         {named("i8", int64_t{5}), positional(uint64_t{6}), named("i32", "7"), named("u32", 8.9),
          named("i64", int64_t{-1}), named("u64", uint64_t{2}), named("real", 0.25)}, {}, nullptr, {},
         false, 0, "{i32: 7, i64: -1, i8: 5, real: 0.25, u16: 6u, u32: 8u, u64: 2u}"},
        {"a scalar not supplied", "GetTestV1Numbers", QE_METHOD_GET, "/test/v1/numbers?i8=1", {}, {}, nullptr, {},
         true, 0, "A value for 'u16' is required."},
        {"int8 out of range", "GetTestV1Numbers", QE_METHOD_GET, "/test/v1/numbers?i8=128", {}, {}, nullptr, {},
         true, 0, "Value 128 for 'i8' of type int8 is out of range"},
        {"header, lower-cased name", "GetTestV1Header", QE_METHOD_GET, "/test/v1/header", {},
         {{"token", "abc"}}, nullptr, {},
         false, 0, "\"abc\""},
        {"header in another case is not the argument", "GetTestV1Header", QE_METHOD_GET, "/test/v1/header", {},
         {{"Token", "abc"}}, nullptr, {},
         true, 0, "A value for 'token' is required."},
        {"header-only argument from the query", "GetTestV1Header", QE_METHOD_GET, "/test/v1/header?token=abc",
         {}, {}, nullptr, {},
         true, 0, "Argument 'token' for 'GetTestV1Header' was specified in an invalid location."},
        {"percent-decoded enum name", "GetTestV1Palette", QE_METHOD_GET, "/test/v1/palette?color=%42lue&weights.a=1",
         {}, {}, nullptr, {},
         false, 0, "{color: \"Blue\", weights: {a: 1}}"},
        {"enum by number, map by index path", "GetTestV1Palette", QE_METHOD_GET,
         "/test/v1/palette?color=2&weights.a=1&weights.b=-3", {}, {}, nullptr, {},
         false, 0, "{color: \"Green\", weights: {a: 1, b: -3}}"},
        {"unknown enumerator", "GetTestV1Palette", QE_METHOD_GET, "/test/v1/palette?color=Pink&weights.a=1", {}, {},
         nullptr, {},
         true, 0, "Pink is not a valid QeDispatchTestColor enumeration value for 'color'."},
        {"unknown query name", "GetTestV1Flag", QE_METHOD_GET, "/test/v1/flag?other=1", {}, {}, nullptr, {},
         true, 0, "Unknown argument 'other' for 'GetTestV1Flag'."},
        {"trailing & gives an empty name", "GetTestV1Flag", QE_METHOD_GET, "/test/v1/flag?flag&", {}, {},
         nullptr, {},
         true, 0, "Unknown argument '' for 'GetTestV1Flag'."},
        {"any method accepted", "TestV1Anything", QE_METHOD_DELETE, "/test/v1/anything?n=21", {}, {}, nullptr,
         {},
         false, 0, "42"},
        {"any method, custom", "TestV1Anything", QE_METHOD_CUSTOM, "/test/v1/anything?n=1", {}, {}, nullptr, {},
         false, 0, "2"},
    };
    runCases(cases, &DispatchCall::call);
}

TEST_F(DispatchCall, PathPlaceholdersAndRouteMatch) {
    // Naming the function is not enough: the request's method and path must match it too, or the
    // answer is 404. The path is split before decoding matters to the caller: a%20b is one segment
    // and arrives as "a b", so with n=3 the answer is "a b:3", while a/b is two segments and fits
    // only the function that takes the rest of the path. The #part in a function name belongs to
    // the name looked up.
    const std::vector<CallCase> cases = {
        {"segment, decoded", "GetTestV1ItemsById", QE_METHOD_GET, "/test/v1/items/a%20b?n=3", {}, {}, nullptr,
         {},
         false, 0, "\"a b:3\""},
        {"positional entry after the capture", "GetTestV1ItemsById", QE_METHOD_GET, "/test/v1/items/x",
         {positional(int64_t{7})}, {}, nullptr, {},
         false, 0, "\"x:7\""},
        {"positional entry past the last argument", "GetTestV1ItemsById", QE_METHOD_GET, "/test/v1/items/x",
         {positional(int64_t{7}), positional(int64_t{8})}, {}, nullptr, {},
         true, 0, "Unknown argument '2' for 'GetTestV1ItemsById'."},
        {"segment takes no slash", "GetTestV1ItemsById", QE_METHOD_GET, "/test/v1/items/a/b", {}, {}, nullptr,
         {},
         true, 404, "Invalid function"},
        {"wrong method", "GetTestV1ItemsById", QE_METHOD_POST, "/test/v1/items/a", {}, {}, nullptr, {},
         true, 404, "Invalid function"},
        {"plain path, other path", "GetTestV1Flag", QE_METHOD_GET, "/test/v1/flags", {}, {}, nullptr, {},
         true, 404, "Invalid function"},
        {"rest takes slashes", "GetTestV1FilesByRest", QE_METHOD_GET, "/test/v1/files/a/b/c.txt", {}, {},
         nullptr, {},
         false, 0, "\"a/b/c.txt\""},
        {"fragment", "GetTestV1PageBy#part", QE_METHOD_GET, "/test/v1/page#top", {}, {}, nullptr, {},
         false, 0, "\"top\""},
        {"fragment missing", "GetTestV1PageBy#part", QE_METHOD_GET, "/test/v1/page", {}, {}, nullptr, {},
         true, 404, "Invalid function"},
        {"trailing slash declared, not matched", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points/", {},
         {}, "application/json", std::string("{}"),
         true, 404, "Invalid function"},
    };
    runCases(cases, &DispatchCall::call);
}

TEST_F(DispatchCall, ContainersFromQueryAndValues) {
    // A bare name gives an empty list, while leaving the name out is an error. An index beyond the
    // end fills the gap with zeros, so queueIds.0x2=5 gives [0, 0, 5]. Index 2147483648 is one
    // more than a signed 32-bit integer holds. The last row supplies an empty summonerIds so that
    // the bad element of queueIds is the only thing left to fail.
    const std::vector<CallCase> cases = {
        {"index paths", "GetTestV1Lists", QE_METHOD_GET,
         "/test/v1/lists?summonerIds.0=1&summonerIds.1=2&queueIds.0=420", {}, {}, nullptr, {},
         false, 0, "{queueIds: [420], summonerIds: [1u, 2u]}"},
        {"hexadecimal index", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?summonerIds&queueIds.0x2=5", {},
         {}, nullptr, {},
         false, 0, "{queueIds: [0, 0, 5], summonerIds: []}"},
        {"JSON lists", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?summonerIds=[1,2]&queueIds=%5B420%2C440%5D",
         {}, {}, nullptr, {},
         false, 0, "{queueIds: [420, 440], summonerIds: [1u, 2u]}"},
        {"array value entries", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists",
         {named("summonerIds", HostValue::array({uint64_t{1}, uint64_t{2}})),
          named("queueIds", HostValue::array({int64_t{420}}))}, {}, nullptr, {},
         false, 0, "{queueIds: [420], summonerIds: [1u, 2u]}"},
        {"a list not supplied", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?summonerIds=[1]", {}, {},
         nullptr, {},
         true, 0, "Couldn't assign value to 'queueIds' of type vector because the input not a collection."},
        {"value entries match the whole name", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists",
         {named("summonerIds.0", uint64_t{1})}, {}, nullptr, {},
         true, 0, "Unknown argument 'summonerIds.0' for 'GetTestV1Lists'."},
        {"bad JSON list", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?queueIds=[1,", {}, {}, nullptr, {},
         true, 0, "Couldn't deserialize JSON value for parameter 'queueIds' of 'GetTestV1Lists': "
                  "Error: Invalid value. at offset 3."},
        {"index in another format", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?queueIds.1a=1", {}, {},
         nullptr, {},
         true, 0, "Index 1a is in an incorrect format"},
        {"index out of range", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?queueIds.2147483648=1", {}, {},
         nullptr, {},
         true, 0, "Index 2147483648 is out of range"},
        {"element not a number", "GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?summonerIds&queueIds.0=x", {},
         {}, nullptr, {},
         true, 0, "Value x for 'queueIds' of type int32 is in an incorrect format"},
    };
    runCases(cases, &DispatchCall::call);
}

TEST_F(DispatchCall, BodiesByContentType) {
    // The handler answers with x raised by one, which shows where the value came from: with 10 in
    // the value entry and 20 in the body, 21 means the body won. Fields left out of a body come
    // back as Red, an empty list and 0. The MessagePack bodies pass their length explicitly
    // because the longer one ends in a zero byte, which a plain C string would drop. The content
    // type matters only to functions with a body argument; GetTestV1Flag ignores text/plain.
    const std::vector<CallCase> cases = {
        {"JSON with charset", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points", {}, {},
         "application/json; charset=utf-8", std::string(R"({"x": 1, "y": 2, "color": "Blue", "tags": ["a"]})"),
         false, 0, "{color: \"Blue\", tags: [\"a\"], x: 2, y: 2}"},
        {"YAML in capitals", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points", {}, {}, "APPLICATION/X-YAML",
         std::string("x: 5\ny: 6\n"),
         false, 0, "{color: \"Red\", tags: [], x: 6, y: 6}"},
        {"MessagePack", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points", {}, {}, "application/x-msgpack",
         std::string("\x81\xa1x\x03", 4),
         false, 0, "{color: \"Red\", tags: [], x: 4, y: 0}"},
        {"MessagePack with extra bytes", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points", {}, {},
         "application/x-msgpack", std::string("\x81\xa1x\x03\x00", 5),
         true, 0, "Extra MessgePack data found in body"},
        {"text/plain", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points", {}, {}, "text/plain",
         std::string("x"),
         true, 0, "Unsupported body content type"},
        {"no content type", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points", {}, {}, nullptr,
         std::string("{}"),
         true, 0, "Unsupported body content type"},
        {"the body wins over a value entry", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points",
         {named("point", HostValue::map({{"x", int64_t{10}}}))}, {}, "application/json", std::string(R"({"x": 20})"),
         false, 0, "{color: \"Red\", tags: [], x: 21, y: 0}"},
        {"the body's failure replaces an earlier one", "PostTestV1Points", QE_METHOD_POST,
         "/test/v1/points?bogus=1", {}, {}, "text/plain", std::string("x"),
         true, 0, "Unsupported body content type"},
        {"malformed JSON body", "PostTestV1Points", QE_METHOD_POST, "/test/v1/points", {}, {}, "application/json",
         std::string("{\"x\":"),
         true, 0, "Error: Invalid value. at offset 5."},
        {"object argument keeps any value", "PostTestV1Object", QE_METHOD_POST, "/test/v1/object", {}, {},
         "application/json", std::string(R"([1, "a", null])"),
         false, 0, "[1u, \"a\", ~]"},
        {"body ignored without a body argument", "GetTestV1Flag", QE_METHOD_GET, "/test/v1/flag?flag", {}, {},
         "text/plain", std::string("x"),
         false, 0, "true"},
    };
    runCases(cases, &DispatchCall::call);
}

TEST_F(DispatchCall, RequestDetailsReachTheHandlersThatAskForThem) {
    // Built by hand because CallCase has no place for a custom method or a user word.
    CallRequest request;
    request.method = QE_METHOD_CUSTOM;
    request.customMethod = "PURGE";
    request.path = "/test/v1/details?n=4";
    // The same header twice: the handler is expected to see the later one, "second".
    request.headers = {{"user-agent", "first"}, {"user-agent", "second"}};
    request.userWord = 77;
    const CallResult result = call("TestV1Details", request);
    ASSERT_FALSE(result.failed) << result.error;
    // The handler joins what it received with bars. The path arrives whole, query included, and
    // the 4 is also bound to `n`.
    EXPECT_EQ(result.value.toString(), "\"|PURGE|/test/v1/details?n=4|second|77|4|1|timed\"");
    const FunctionInfo* info = api_->findFunction("TestV1Details");
    ASSERT_NE(info, nullptr);
    // Only `n` is described as an argument; the other request details reach the handler without
    // being listed. The size is asserted first because the next line indexes the list.
    ASSERT_EQ(info->arguments.size(), 1u);
    EXPECT_EQ(info->arguments[0].name, "n");
}

TEST_F(DispatchCall, HandlerOutcomes) {
    // A handler failure with status 0 is answered as 500, and an empty message becomes "Internal
    // server error", the same answer a thrown exception gets. The empty message has to come as a
    // value entry: `message=` in the query is refused during binding, with status 0, before the
    // handler runs. A handler with nothing to answer succeeds with an empty value, rendered as ~.
    const std::vector<CallCase> cases = {
        {"failure from a text", "GetTestV1Fail", QE_METHOD_GET, "/test/v1/fail?message=boom&status=0", {}, {},
         nullptr, {},
         true, 500, "boom"},
        {"empty failure message", "GetTestV1Fail", QE_METHOD_GET, "/test/v1/fail",
         {named("message", ""), named("status", uint64_t{0})}, {}, nullptr, {},
         true, 500, "Internal server error"},
        {"failure with its own status", "GetTestV1Fail", QE_METHOD_GET, "/test/v1/fail?message=gone&status=410",
         {}, {}, nullptr, {},
         true, 410, "gone"},
        {"binding fails before the handler", "GetTestV1Fail", QE_METHOD_GET, "/test/v1/fail?message=&status=1",
         {}, {}, nullptr, {},
         true, 0, "Expected value for argument 'message'."},
        {"nothing to answer", "PostTestV1Nothing", QE_METHOD_POST, "/test/v1/nothing?n=1", {}, {}, nullptr, {},
         false, 0, "~"},
        {"nothing, failed", "PostTestV1Nothing", QE_METHOD_POST, "/test/v1/nothing?n=-1", {}, {}, nullptr, {},
         true, 500, "negative"},
        {"a handler that throws", "GetTestV1Throws", QE_METHOD_GET, "/test/v1/throws", {}, {}, nullptr, {},
         true, 500, "Internal server error"},
    };
    runCases(cases, &DispatchCall::call);
}
// clang-format on

// Counted by the plugin's own allocator: after a first round (which may set up process-wide
// pools), further rounds of successful, failed and throwing calls hold nothing back.
TEST_F(DispatchCall, CallsLeaveNothingAllocated) {
    struct Round {
        const char* function;
        uint32_t method;
        const char* path;
    };
    // Two calls that succeed and four that end at different stages: a bad index while binding, a
    // failing handler, a throwing handler and a path that does not match. Each early exit has to
    // release what was allocated up to that point.
    const Round rounds[] = {
        {"GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?summonerIds=[1,2,3]&queueIds.0=4"},
        {"GetTestV1Lists", QE_METHOD_GET, "/test/v1/lists?queueIds.x=1"},
        {"GetTestV1ItemsById", QE_METHOD_GET, "/test/v1/items/a%20long%20identifier%20text?n=1"},
        {"GetTestV1Fail", QE_METHOD_GET, "/test/v1/fail?message=boom&status=0"},
        {"GetTestV1Throws", QE_METHOD_GET, "/test/v1/throws"},
        {"GetTestV1Flag", QE_METHOD_GET, "/elsewhere"},
    };
    auto runRounds = [&](int count) {
        for (int i = 0; i < count; ++i) {
            for (const Round& round : rounds) {
                CallRequest request;
                request.method = round.method;
                request.path = round.path;
                // Only `problem` is checked, since the outcomes are covered by the other tests.
                // The result is a temporary destroyed with this statement, so nothing it holds
                // lives on into the memory figures.
                EXPECT_EQ(call(round.function, request).problem, "") << round.path;
            }
        }
    };
    runRounds(1);
    const QeMemoryStats before = module_->memoryStats();
    runRounds(3);
    const QeMemoryStats after = module_->memoryStats();
    // The totals keep growing, so the comparison is on what is still held: allocated minus freed
    // must be the same before and after the three rounds. The next line does the same for the
    // number of blocks, which would show a leak even where the byte figures happened to agree.
    EXPECT_EQ(after.bytesAllocated - after.bytesFreed, before.bytesAllocated - before.bytesFreed);
    EXPECT_EQ(after.allocationCount - after.freeCount, before.allocationCount - before.freeCount);
    // Shows that the counters moved at all. If the calls bypassed the counted allocator, the two
    // equalities above would hold without proving anything.
    EXPECT_GT(after.allocationCount, before.allocationCount);
}

}  // namespace
}  // namespace Tarvik::Host
