// End to end: the runtime's services (requests, streamed answers, awaits, watches, resource
// events, the service proxy, telemetry) through the runtime test plugin, loaded from its file
// by the reference host with its service-proxy and telemetry rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/core_host.h"
#include "host/service_proxy_room.h"
#include "host/telemetry_room.h"

namespace Tarvik::Host {
namespace {

// The version handed to enter() when the module is started; it is the same for each test here.
constexpr QeApiVersion kCore{18, 0, 0};
// Text that the log expectations put between a line's level and its message, as in "3
// qe-runtime-test: Started service proxy request".
constexpr const char* kPrefix = "qe-runtime-test";

// Gives each test its own host, rooms and freshly started plugin. A test drives the plugin through
// call(), which runs one of its routes directly on the module, and then looks at what the plugin
// did to the host: requests, events, log lines and the trace of waits. The rooms stand in for the
// far side of service calls and telemetry. GoogleTest builds a new fixture object per test, so
// stored values, handlers and parked replies do not carry over.
class RuntimeServices : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host_.load(QE_RUNTIME_TEST_PLUGIN_PATH, &error, "load_qe_runtime_test"))
            << error;
        module_ = host_.enter(kCore, &error);
        ASSERT_NE(module_, nullptr) << error;
        ASSERT_TRUE(module_->init());
        // Work that init() left queued has to run before the trace and log are cleared, otherwise
        // its entries would turn up in the exact comparisons the tests make.
        host_.runPending();
        host_.clearTrace();
        host_.clearLog();
    }
    // Runs even when SetUp stopped at a failed ASSERT, so it must cope with a module that was
    // never entered. The host is checked last, after shutdown, so that whatever the module gives
    // back while closing still counts.
    void TearDown() override {
        // Reply threads deliver into the host, so they must be finished before the module goes
        // down; a late reply could otherwise reach a module that is already shut down.
        proxy_.joinThreads();
        if (module_ != nullptr) {
            module_->shutdown();
        }
        EXPECT_EQ(host_.unreleasedAnswers(), 0u);
        EXPECT_EQ(host_.faults(), std::vector<std::string>{});
    }

    // Requests the plugin makes to the host while the route runs are recorded by the host, but
    // this direct call is not, which is why the tests can compare host_.requests() exactly.
    CallResult call(uint32_t method, const std::string& path, std::vector<ValueEntry> values = {}) {
        CallRequest request;
        request.method = method;
        request.path = path;
        request.values = std::move(values);
        return module_->call(request);
    }
    // The route's answer, or its error text after "failed: ".
    std::string outcome(const CallResult& result) {
        // A problem is kept apart from a failed route: a failure is an ordinary outcome that tests
        // compare as text, while any problem fails the test on its own. EXPECT lets the text still
        // be returned.
        EXPECT_EQ(result.problem, "");
        return result.failed ? "failed: " + result.error : result.value.toString();
    }
    // Asks the plugin for the update lines its watches have recorded, in the form
    // uri|change|value. bytes() takes the bare text, whereas toString() would put a string in
    // quotes.
    std::vector<std::string> updates() {
        CallResult result = call(QE_METHOD_GET, "/runtime-test/v1/updates");
        std::vector<std::string> lines;
        for (const HostValue& line : result.value.items()) {
            lines.push_back(line.bytes());
        }
        return lines;
    }
    // Returns nothing because ASSERT needs a void function. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    void watch(const std::string& path, const std::string& kind) {
        CallResult result =
            call(QE_METHOD_POST, "/runtime-test/v1/watch", {{"path", path}, {"kind", kind}});
        ASSERT_FALSE(result.failed) << result.error;
    }
    // Sends gatekeeper.check through the plugin's untyped proxy route. The payload is taken by
    // value and moved into the entry list, so a caller's temporary is not copied a second time
    // here.
    CallResult proxy(const std::string& replyMethod = "", HostValue payload = HostValue::map()) {
        return call(QE_METHOD_POST, "/runtime-test/v1/proxy",
                    {{"service", "gatekeeper"},
                     {"method", "check"},
                     {"payload", std::move(payload)},
                     {"replyMethod", replyMethod}});
    }
    // Puts each log line into one string, level first, so that a test compares level and message
    // together, for example "2 qe-runtime-test: Could not invoke ...".
    std::vector<std::string> logTexts() {
        std::vector<std::string> texts;
        for (const LogLine& line : host_.logLines()) {
            texts.push_back(std::to_string(line.level) + " " + line.message);
        }
        return texts;
    }

    // Must stay declared before the rooms: they are constructed from a reference to it, and
    // members are destroyed in reverse order, so the host outlives both.
    CoreHost host_;
    ServiceProxyRoom proxy_{host_};
    TelemetryRoom telemetry_{host_};
    // Set by SetUp from host_.enter() and never deleted here. It stays null if loading fails,
    // which TearDown checks for.
    LoadedModule* module_ = nullptr;
};

// ---------------------------------------------------------------------------
// Requests

TEST_F(RuntimeServices, RequestRecordsCarryTheModuleHandleAndPositionalValues) {
    // Put straight into the store, so the plugin's read finds a value without a request handler
    // being registered.
    host_.store().put("/qor-x/v1/value", HostValue::map({{"n", int64_t{3}}}));
    EXPECT_EQ(outcome(call(QE_METHOD_GET, "/runtime-test/v1/read", {{"path", "/qor-x/v1/value"}})),
              "{n: 3}");
    EXPECT_EQ(outcome(call(QE_METHOD_POST, "/runtime-test/v1/send-named",
                           {{"path", "/qor-x/v1/posted"}, {"a", int64_t{1}}, {"b", "two"}})),
              "~");
    std::vector<Request> requests = host_.requests();
    // One request for each route called above. The count also shows that neither route asks the
    // host for anything more.
    ASSERT_EQ(requests.size(), 2u);
    for (const Request& request : requests) {
        EXPECT_EQ(request.userWord, module_->moduleHandle());
        EXPECT_EQ(request.headers.size(), 0u);
        EXPECT_EQ(request.contentType, "");
        EXPECT_FALSE(request.body.has_value());
    }
    EXPECT_EQ(requests[0].method, uint32_t{QE_METHOD_GET});
    EXPECT_EQ(requests[0].values.size(), 0u);
    EXPECT_EQ(requests[1].method, uint32_t{QE_METHOD_POST});
    ASSERT_EQ(requests[1].values.size(), 1u);
    // The path entry was used up by the route as the target; only a and b travel on, as one value
    // without a name.
    EXPECT_FALSE(requests[1].values[0].name.has_value());
    // The named values, gathered into one structure.
    EXPECT_EQ(requests[1].values[0].value.toString(), "{a: 1, b: \"two\"}");
}

// Two kinds of message are told apart: "Error response" when the host answers with a failure, and
// "Error converting response" when the answer succeeded but its value does not fit the type the
// route wants.
TEST_F(RuntimeServices, EveryRequestOutcomeAndItsMessage) {
    // The answer is a success that carries status 404. The expected outcome is still "true", so it
    // is the kind of answer, not the status number, that decides failure.
    host_.onRequest("/x/not-found-but-no-error",
                    [](const Request&) { return Answer::ok(true, 404); });
    host_.onRequest("/x/boom", [](const Request&) { return Answer::failure("boom", 0); });
    host_.onRequest("/x/teapot", [](const Request&) { return Answer::failure("short", 418); });
    host_.onRequest("/x/empty", [](const Request&) { return Answer::ok(); });
    host_.onRequest("/x/text", [](const Request&) { return Answer::ok("maybe"); });
    struct Case {
        const char* route;
        const char* path;
        std::string expected;
    };
    // "read" passes on whatever value arrives, while "read-bool" converts it. That is why the same
    // empty answer prints as "~", the text of no value, under one route and fails under the other.
    const Case cases[] = {
        {"read-bool", "/x/not-found-but-no-error", "true"},
        {"read-bool", "/x/boom", "failed: Error response for GET /x/boom: boom"},
        {"read", "/x/teapot", "failed: Error response for GET /x/teapot: short"},
        {"read", "/x/missing",
         "failed: Error response for GET /x/missing: Resource not found: /x/missing"},
        {"read-bool", "/x/empty",
         "failed: Error converting response for GET /x/empty: A value for '<result>' is required."},
        {"read-bool", "/x/text",
         "failed: Error converting response for GET /x/text: Value maybe for '<result>' of type "
         "bool is in an incorrect format. Options are \"true\", \"false\", \"1\", \"0\"."},
        {"read", "/x/empty", "~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.path);
        CallResult result =
            call(QE_METHOD_GET, std::string("/runtime-test/v1/") + c.route, {{"path", c.path}});
        EXPECT_EQ(outcome(result), c.expected);
        // TearDown checks this too, but checking after each case ties an unreleased answer to the
        // case that caused it.
        EXPECT_EQ(host_.unreleasedAnswers(), 0u);
    }
    // The failure's status reaches the core: 418 kept, 0 becomes the handler's 500.
    EXPECT_EQ(call(QE_METHOD_GET, "/runtime-test/v1/read", {{"path", "/x/teapot"}}).status, 418u);
    EXPECT_EQ(call(QE_METHOD_GET, "/runtime-test/v1/read", {{"path", "/x/boom"}}).status, 500u);
}

// A JSON text of exactly size bytes: nothing, one digit, or a string of "a"s.
std::string jsonOfSize(std::size_t size) {
    // Sizes 0 and 1 have no room for two quotes, and size - 2 below would wrap around to a huge
    // unsigned number for them.
    if (size == 0) {
        return "";
    }
    if (size == 1) {
        return "7";
    }
    return "\"" + std::string(size - 2, 'a') + "\"";
}

// The sizes sit around the 4096-byte piece: nothing, one byte, exactly one piece, one byte over,
// and many pieces. A full piece followed by more data is read on at once, so no wait may appear in
// the trace.
TEST_F(RuntimeServices, StreamedBodiesAreReadInFullPiecesWithoutYielding) {
    for (std::size_t size : {0u, 1u, 4096u, 4097u, 1000000u}) {
        SCOPED_TRACE(size);
        host_.onRequest("/x/stream",
                        [size](const Request&) { return Answer::streamed(jsonOfSize(size)); });
        host_.clearTrace();
        // The read counter keeps growing over the loop, so each case compares the difference from
        // here.
        const std::size_t readsBefore = host_.streamReads();
        CallResult result = call(QE_METHOD_GET, "/runtime-test/v1/read", {{"path", "/x/stream"}});
        ASSERT_FALSE(result.failed) << result.error;
        if (size == 0) {
            EXPECT_TRUE(result.value.isNone());
        } else if (size == 1) {
            // The "u" marks an unsigned number: a JSON number without a sign is decoded as
            // unsigned, while the int64_t values passed in by tests print without it.
            EXPECT_EQ(result.value.toString(), "7u");
        } else {
            // The decoded string has lost its two quotes, so 4096 bytes of JSON leave 4094
            // letters.
            EXPECT_EQ(result.value.bytes().size(), size - 2);
        }
        // Rounds up to whole pieces: 4096 bytes take (4096 + 4095) / 4096 = 1 read, 4097 take 2
        // and 1000000 take 245. An empty body gives 0 by the formula but still needs one read to
        // learn that it has ended, hence the max.
        EXPECT_EQ(host_.streamReads() - readsBefore,
                  std::max<std::size_t>(1, (size + 4095) / 4096));
        EXPECT_EQ(host_.waitTrace(), std::vector<std::string>{});
        std::vector<std::string> trace = host_.trace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "closeStream"), 1);
    }
}

// A read that brings less than a full piece but says more is to come makes the plugin yield once
// before reading again. A full piece or the final one does not.
TEST_F(RuntimeServices, ShortPiecesThatSayMoreYieldOnceEach) {
    struct Case {
        std::vector<uint32_t> pieces;
        std::size_t size;
        std::size_t yields;
    };
    // When a body needs more reads than there are listed sizes, the last size is used again: {10}
    // serves 25 bytes as 10, 10 and 5, so two short pieces are followed by more and two yields are
    // expected.
    const Case cases[] = {
        {{4096, 10}, 4106, 0},  // a full piece, then a short last one
        {{10}, 25, 2},          // 10 and more, 10 and more, 5 and done
        {{0, 30}, 30, 1},       // an empty read that says more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Holds c by reference, which is sound because the case array outlives each call made in
        // the loop.
        host_.onRequest("/x/stream", [&c](const Request&) {
            return Answer::streamed(jsonOfSize(c.size), StreamPlan{c.pieces, 0, std::nullopt});
        });
        host_.clearTrace();
        CallResult result = call(QE_METHOD_GET, "/runtime-test/v1/read", {{"path", "/x/stream"}});
        ASSERT_FALSE(result.failed) << result.error;
        EXPECT_EQ(result.value.bytes().size(), c.size - 2);
        std::vector<std::string> expected;
        // A yield leaves three trace lines, its begin, the turn itself and its end, so two yields
        // make six lines in a row.
        for (std::size_t i = 0; i < c.yields; ++i) {
            expected.insert(expected.end(), {"beginWait Wait: yield 0", "yield", "endWait"});
        }
        EXPECT_EQ(host_.waitTrace(), expected);
    }
}

// Whether a read fails or the complete text does not parse, the route fails with the same opening
// words and the stream is closed exactly once.
TEST_F(RuntimeServices, AFailedReadOrUndecodableBodyFailsAndClosesOnce) {
    struct Case {
        std::string body;
        uint32_t failAtRead;
        std::string expected;
    };
    // The middle number picks the read that fails, counted from 1, and 0 lets them all succeed.
    // The second body is 103 bytes in pieces of 40, so reads one and two deliver 80 spaces before
    // the third fails. The last body arrives whole, and offset 5 is its end, where the parser
    // still wanted a comma or bracket.
    const Case cases[] = {
        {"[1, 2, 3]", 1, "Stream read error"},
        {std::string(100, ' ') + "[1]", 3, "Stream read error"},
        {"[1, 2", 0, "Error: Missing a comma or ']' after an array element. at offset 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        host_.onRequest("/x/stream", [&c](const Request&) {
            return Answer::streamed(c.body, StreamPlan{{40}, c.failAtRead, 1u << 30});
        });
        host_.clearTrace();
        CallResult result = call(QE_METHOD_GET, "/runtime-test/v1/read", {{"path", "/x/stream"}});
        EXPECT_EQ(outcome(result),
                  "failed: Error reading streamed response for GET /x/stream: " + c.expected);
        std::vector<std::string> trace = host_.trace();
        // A second close would be as wrong as none, so the count is compared with 1 and not merely
        // found.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "closeStream"), 1);
    }
}

// Each turn opens and closes its own wait, so a count of 2 gives two complete groups and not one
// wait around two yields.
TEST_F(RuntimeServices, YieldIsOneBracketedTurn) {
    EXPECT_EQ(outcome(call(QE_METHOD_GET, "/runtime-test/v1/yield", {{"count", int64_t{2}}})), "2");
    EXPECT_EQ(host_.waitTrace(),
              (std::vector<std::string>{"beginWait Wait: yield 0", "yield", "endWait",
                                        "beginWait Wait: yield 0", "yield", "endWait"}));
}

// ---------------------------------------------------------------------------
// Service proxy

std::string waitLine() {
    return "beginWait Wait: future<MaybeType<Failure, Tarvik::BindingProperty>> 0";
}

TEST_F(RuntimeServices, EveryReplyTimingCompletesTheCallWithItsWaits) {
    proxy_.setBackend(
        [](const ProxyCall& call) { return ProxyReply::ok("{\"echo\":" + call.payload + "}"); });
    struct Case {
        const char* name;
        ReplyTiming timing;
        std::size_t yields;  // exactly, or at least for the other thread
    };
    const Case cases[] = {
        {"during the POST", ReplyTiming::duringPost(), 0},
        {"at the next yield", ReplyTiming::nextYield(), 1},
        {"after three yields", ReplyTiming::afterYields(3), 3},
        // Started at the next yield, so the call is surely in flight; the core thread then
        // keeps yielding until the reply lands.
        {"from another thread", ReplyTiming::otherThread(std::chrono::microseconds(500), 1), 1},
    };
    // The other thread's reply may take long on a loaded machine; the trace keeps its start.
    host_.setRecordCapacity(kUnboundedRecords);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proxy_.timeNextCall(c.timing);
        host_.clearTrace();
        CallResult result = proxy("", HostValue::map({{"q", int64_t{5}}}));
        EXPECT_EQ(outcome(result), "{echo: {q: 5u}}");
        std::vector<std::string> waits = host_.waitTrace();
        if (c.yields == 0) {
            EXPECT_EQ(waits, std::vector<std::string>{});
            continue;
        }
        ASSERT_GE(waits.size(), 3u);
        EXPECT_EQ(waits.front(), waitLine());
        EXPECT_EQ(waits.back(), "endWait");
        const std::size_t yields =
            static_cast<std::size_t>(std::count(waits.begin(), waits.end(), "yield"));
        EXPECT_EQ(yields, waits.size() - 2);
        if (c.timing.kind != ReplyTiming::Kind::OtherThread) {
            EXPECT_EQ(yields, c.yields);
        }
    }
    std::vector<ProxyCall> calls = proxy_.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].serviceName, "gatekeeper");
    EXPECT_EQ(calls[0].methodName, "check");
    EXPECT_EQ(calls[0].payload, "{\"q\":5}");
    EXPECT_EQ(calls[0].moduleHandle, module_->moduleHandle());
    EXPECT_NE(calls[0].uuid, calls[1].uuid);
    EXPECT_EQ(call(QE_METHOD_GET, "/runtime-test/v1/proxy-state").value.toString(), "[0u, 0u]");
}

TEST_F(RuntimeServices, TheCallLogsItsStepsInOrder) {
    proxy_.timeNextCall(ReplyTiming::nextYield());
    ASSERT_FALSE(proxy().failed);
    // The uuid is read from the recorded call, since the started and fulfilled lines both contain
    // it.
    const std::string key = proxy_.calls().at(0).uuid;
    EXPECT_EQ(
        logTexts(),
        (std::vector<std::string>{
            std::string("3 ") + kPrefix + ": Preparing service proxy request: gatekeeper.check",
            std::string("3 ") + kPrefix + ": Started service proxy request: gatekeeper.check (" +
                key + ")",
            std::string("3 ") + kPrefix + ": Fulfilled service proxy request: " + key}));
}

// A reply that arrives before its call is kept under its uuid. The matching one is placed between
// two strangers, so the call has to pick by uuid and not by order of arrival.
TEST_F(RuntimeServices, RepliesBeforeTheirCallStayParkedUntilACallMatches) {
    const std::string next = "00000000-0000-4000-8000-000000000001";  // the room's first uuid
    proxy_.deliverUuidReply("unmatched-a", "gatekeeper", "check", ProxyReply::ok("1"));
    proxy_.deliverUuidReply(next, "gatekeeper", "check", ProxyReply::ok("{\"early\":true}"));
    proxy_.deliverUuidReply("unmatched-b", "gatekeeper", "check", ProxyReply::ok("2"));
    EXPECT_EQ(call(QE_METHOD_GET, "/runtime-test/v1/proxy-state").value.toString(), "[0u, 3u]");
    // Keeps the room from answering, so the result can come only from the parked reply; with that
    // reply already there, no wait is opened either.
    proxy_.timeNextCall(ReplyTiming::never());
    host_.clearTrace();
    EXPECT_EQ(outcome(proxy()), "{early: true}");
    EXPECT_EQ(host_.waitTrace(), std::vector<std::string>{});
    // Only the matching reply was taken out: 3 parked before the call, 2 after it.
    EXPECT_EQ(call(QE_METHOD_GET, "/runtime-test/v1/proxy-state").value.toString(), "[0u, 2u]");
}

// An error in the reply wins even when its payload would decode. Without an error the payload
// decides, and one that cannot be decoded is quoted in the message along with the wanted type.
TEST_F(RuntimeServices, ReplyContentsDecideTheOutcome) {
    struct Case {
        const char* name;
        ProxyReply reply;
        std::string expected;
    };
    const Case cases[] = {
        {"error with a valid payload", ProxyReply::failure("backend down", "{\"a\":1}"),
         "failed: backend down"},
        {"undecodable payload", ProxyReply::ok("{nope"),
         "failed: Failed to deserialize response payload \"{nope\" to a Tarvik::BindingProperty"},
        {"empty payload", ProxyReply::ok(""), "~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proxy_.setBackend([&c](const ProxyCall&) { return c.reply; });
        EXPECT_EQ(outcome(proxy()), c.expected);
    }
}

// A null inside the list is dropped and the records around it are kept in order, so three elements
// become two. An object in place of the list fails the call and is not treated as a list of one.
TEST_F(RuntimeServices, TypedRepliesSkipNullElementsAndRefuseOtherShapes) {
    struct Case {
        const char* payload;
        std::string expected;
    };
    const Case cases[] = {
        {R"([{"id":1,"name":"a"},null,{"id":2,"name":"b"}])",
         "[{id: 1, name: \"a\"}, {id: 2, name: \"b\"}]"},
        {R"({"id":1})",
         "failed: Failed to deserialize response payload \"{\"id\":1}\" to a "
         "vector<Tarvik::Testing::TestRecord>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        proxy_.setBackend([&c](const ProxyCall&) { return ProxyReply::ok(c.payload); });
        EXPECT_EQ(outcome(call(QE_METHOD_POST, "/runtime-test/v1/proxy-records",
                               {{"service", "gatekeeper"}, {"method", "check"}})),
                  c.expected);
    }
    // The typed route also encodes its request, so the room sees a record written as JSON text.
    EXPECT_EQ(proxy_.calls().back().payload, R"({"id":7,"name":"query"})");
}

// A method-based call is tracked by its reply name, logged as lobby.answer where other calls show
// a uuid. A second call under the same name while the first is waiting is therefore refused.
TEST_F(RuntimeServices, AMethodBasedCallAlreadyInFlightIsRefused) {
    // Two timings are queued for three reported outcomes, because the refused call never reaches
    // the room and uses up none.
    proxy_.timeNextCall(ReplyTiming::afterYields(1));
    proxy_.timeNextCall(ReplyTiming::nextYield());
    CallResult result = call(QE_METHOD_POST, "/runtime-test/v1/proxy-twice",
                             {{"service", "lobby"}, {"method", "ask"}, {"replyMethod", "answer"}});
    EXPECT_EQ(outcome(result), "[\"failed: Request already in flight\", \"ok\", \"ok\"]");
    std::vector<ProxyCall> calls = proxy_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].methodBased);
    EXPECT_EQ(calls[0].replyMethodName, "answer");
    std::vector<std::string> log = logTexts();
    // Searches for the line instead of comparing the whole log, as the steps of the other calls
    // are logged around it.
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::string("2 ") + kPrefix +
                            ": Could not invoke service proxy as request is already in flight"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::string("3 ") + kPrefix +
                            ": Started service proxy request: lobby.ask (lobby.answer)"),
              log.end());
}

// Nothing in the plugin is registered for chat.pushed. The event must leave exactly one line in
// the log, at level 2, and no failure.
TEST_F(RuntimeServices, AnAsyncReplyWithoutHandlerIsLogged) {
    // Delivered at once, so the log can be checked without running pending work first.
    host_.deliverNow(kAsyncReplyEvent,
                     ServiceProxyRoom::replyValue("", "chat", "pushed", ProxyReply::ok("{}")));
    EXPECT_EQ(logTexts(), std::vector<std::string>{
                              std::string("2 ") + kPrefix +
                              ": Could not find registered handler for async service proxy event "
                              "chat.pushed"});
}

// Replies arrive from several threads while the core thread both waits for its own and adds
// subscriptions. Each call must still get its own number back, which the echoing backend makes
// visible.
TEST_F(RuntimeServices, RepliesFromOtherThreadsUnderLoad) {
    // Unlike timeNextCall, this timing stays in force for all twenty calls.
    proxy_.setTiming(ReplyTiming::otherThread(std::chrono::microseconds(0)));
    proxy_.setBackend([](const ProxyCall& call) { return ProxyReply::ok(call.payload); });
    // Stray replies from one more thread, all through the test, while the core thread keeps
    // adding event handlers; they match no call and stay parked.
    std::thread stray([this]() {
        for (int i = 0; i < 50; ++i) {
            proxy_.deliverUuidReply("stray-" + std::to_string(i), "gatekeeper", "check",
                                    ProxyReply::ok("{}"));
        }
    });
    // Nothing in this loop may leave the test early: destroying a std::thread that has not been
    // joined ends the process. The checks are therefore EXPECT, and the ASSERT inside watch()
    // returns only from the helper.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(outcome(proxy("", HostValue::map({{"i", int64_t{i}}}))),
                  "{i: " + std::to_string(i) + "u}");
        // A new path each time gives a new event name, so each round really adds a subscription.
        watch("/qor-w" + std::to_string(i) + "/v1/x", "object");
    }
    // Both the stray thread and the room's reply threads must be done before the parked replies
    // are counted, or the number could still change.
    stray.join();
    proxy_.joinThreads();
    // Exactly the 50 strays remain: none was lost, none was matched to a call, and none of the
    // twenty real replies was left parked.
    EXPECT_EQ(call(QE_METHOD_GET, "/runtime-test/v1/proxy-state").value.toString(), "[0u, 50u]");
}

// ---------------------------------------------------------------------------
// Watches and events

TEST_F(RuntimeServices, AnExactWatchReadsFirstThenFollowsChanges) {
    host_.store().put("/qor-x/v1/flag", true);
    watch("/qor-x/v1/flag", "bool");
    host_.setResource("/qor-x/v1/flag", false);
    host_.setResource("/qor-x/v1/flag", "maybe");  // does not convert: dropped
    host_.removeResource("/qor-x/v1/flag");
    // The changes above reach the watch as queued work, so the recorded lines are complete only
    // after this.
    host_.runPending();
    EXPECT_EQ(updates(),
              (std::vector<std::string>{"/qor-x/v1/flag|Create|true", "/qor-x/v1/flag|Update|false",
                                        "/qor-x/v1/flag|Delete|false"}));
    std::vector<std::string> log = logTexts();
    ASSERT_EQ(log.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". The rest of the line, the reason for the drop, is left open.
    EXPECT_EQ(
        log[0].rfind(std::string("1 ") + kPrefix + ": Dropped an update of /qor-x/v1/flag: ", 0),
        0u);
}

// Watching a path that has no resource yet is not an error: the route succeeds and no line is
// recorded. For an optional type an empty value counts as a real update and is recorded as "none".
TEST_F(RuntimeServices, AFailedInitialReadWaitsForTheFirstChange) {
    watch("/qor-x/v1/later", "optional-bool");
    EXPECT_EQ(updates(), std::vector<std::string>{});
    host_.setResource("/qor-x/v1/later", HostValue());
    host_.setResource("/qor-x/v1/later", true);
    host_.runPending();
    EXPECT_EQ(updates(), (std::vector<std::string>{"/qor-x/v1/later|Create|none",
                                                   "/qor-x/v1/later|Update|true"}));
}

// The star stands for exactly one segment, so summoners/7 matches and summoners/7/x does not. A
// pattern names no single resource to fetch, so only the exact watch sends a read.
TEST_F(RuntimeServices, PatternWatchesMatchOneSegmentWithoutAnInitialRead) {
    watch("/qor-summoner/v1/summoners/*", "object");
    watch("/qor-game-queues/v1/queues", "records");
    host_.clearTrace();
    host_.setResource("/qor-summoner/v1/summoners/7", HostValue::map({{"level", int64_t{30}}}));
    host_.setResource("/qor-summoner/v1/summoners/7/x", 1.5);
    // A uri without its leading slash still reaches the exact watch.
    host_.publish(
        "OnJsonApiEvent_qor-game-queues_v1_queues",
        resourceEventPayload(
            "qor-game-queues/v1/queues", ResourceChange::Update,
            HostValue::array({HostValue::map({{"id", int64_t{420}}, {"name", "ranked"}})})));
    host_.runPending();
    // The uri is recorded as it came in, here without its slash. Records are written as id:name;
    // and objects as JSON text.
    EXPECT_EQ(updates(),
              (std::vector<std::string>{"/qor-summoner/v1/summoners/7|Create|{\"level\":30}",
                                        "qor-game-queues/v1/queues|Update|420:ranked;"}));
    std::vector<Request> requests = host_.requests();
    ASSERT_EQ(requests.size(), 1u);  // the exact watch's read only
    EXPECT_EQ(requests[0].path, "/qor-game-queues/v1/queues");
}

// Both watched paths share their first three segments and so the same event name. The plugin
// counts its watches on that name but subscribes at the host only once.
TEST_F(RuntimeServices, SubscriptionsAreCountedPerEventName) {
    const std::string name = "OnJsonApiEvent_qor-summoner_v1_summoners";
    auto subscribed = [&]() {
        std::vector<std::string> names = host_.subscribedNames(module_->moduleHandle());
        // Counts equal names instead of searching for one, so a duplicate subscription would show
        // up as 2.
        return std::count(names.begin(), names.end(), name);
    };
    auto count = [&]() {
        return call(QE_METHOD_GET, "/runtime-test/v1/subscription-count", {{"name", name}})
            .value.toString();
    };
    watch("/qor-summoner/v1/summoners/*", "object");
    watch("/qor-summoner/v1/summoners/current", "object");
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(subscribed(), 1);
    for (const Subscription& s : host_.subscriptions()) {
        // Subscriptions whose name begins with OnServiceProxy carry flag 1, and all others carry
        // 0.
        EXPECT_EQ(s.flags, s.name.rfind("OnServiceProxy", 0) == 0 ? 1u : 0u) << s.name;
    }
    // This path is neither of the two watched ones; it counts because it leads to the same event
    // name. Each call takes one off, and the host subscription ends only when the count reaches 0.
    call(QE_METHOD_POST, "/runtime-test/v1/unwatch", {{"path", "/qor-summoner/v1/summoners/1"}});
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(subscribed(), 1);
    call(QE_METHOD_POST, "/runtime-test/v1/unwatch", {{"path", "/qor-summoner/v1/summoners/1"}});
    EXPECT_EQ(count(), "0");
    EXPECT_EQ(subscribed(), 0);
}

// One event is sent twice with the same payload: first under a name made from the uri, then under
// the plain name. The uri loses its leading slash and its other slashes become underscores, while
// hyphens stay.
TEST_F(RuntimeServices, AResourceEventGoesOutUnderItsGroupThenItsName) {
    const std::string uri = "/qor-queue-eligibility/v1/initial-configuration-complete";
    EXPECT_EQ(outcome(call(QE_METHOD_POST, "/runtime-test/v1/event",
                           {{"uri", uri}, {"name", "OnJsonApiEvent"}, {"value", true}})),
              "~");
    std::vector<SentEvent> events = host_.sentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name,
              "OnJsonApiEvent_qor-queue-eligibility_v1_initial-configuration-complete");
    EXPECT_EQ(events[1].name, "OnJsonApiEvent");
    for (const SentEvent& event : events) {
        // Exactly uri, eventType and data, so an extra entry would fail as well as a missing one.
        ASSERT_EQ(event.payload.entries().size(), 3u);
        EXPECT_EQ(*event.payload.find("uri"), HostValue(uri));
        EXPECT_EQ(*event.payload.find("eventType"), HostValue("Update"));
        EXPECT_EQ(*event.payload.find("data"), HostValue(true));
        EXPECT_EQ(event.senderWord, 0u);
        EXPECT_EQ(event.handlerContext, 0u);
    }
}

// The name is taken out and the remaining values are gathered into one structure, as with named
// request values. The empty wait trace shows that the route does not wait for the post.
TEST_F(RuntimeServices, TelemetryPostsOneStructureAndCompletesAtOnce) {
    EXPECT_EQ(outcome(call(QE_METHOD_POST, "/runtime-test/v1/telemetry",
                           {{"name", "startup"}, {"a", int64_t{1}}})),
              "~");
    ASSERT_EQ(telemetry_.posts().size(), 1u);
    EXPECT_EQ(telemetry_.posts()[0].name, "startup");
    ASSERT_EQ(telemetry_.posts()[0].values.size(), 1u);
    EXPECT_EQ(telemetry_.posts()[0].values[0].value.toString(), "{a: 1}");
    EXPECT_EQ(host_.waitTrace(), std::vector<std::string>{});
}

}  // namespace
}  // namespace Tarvik::Host
