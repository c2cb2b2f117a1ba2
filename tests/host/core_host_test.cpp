// The reference core's own promises, exercised through its CoreApi table the
// way a plugin calls it (no plugin loaded).
#include "host/core_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Host {
namespace {

// What a subscriber saw: the event name, the handler context and the payload.
struct Seen {
    // A std::string, so the name is kept after the delivery that supplied it has returned.
    std::string name;
    void* context;
    // Filled by converting the event's payload during the delivery, so tests can compare it after
    // the handler has returned.
    HostValue payload;
};

// Its address is handed to the host as the handler context, so a Subscriber must stay where it is
// for as long as a delivery can still reach it.
struct Subscriber {
    std::vector<Seen> seen;
    // Runs inside the delivery, after recording it.
    std::function<void()> during;
};

// A plain function, because the subscription table takes a function pointer that cannot carry
// captures. The Subscriber to write to comes back through handlerContext, which the subscribe
// helper set to its address.
void QE_CALL recordEvent(const QeHostEvent* event) {
    auto* subscriber = static_cast<Subscriber*>(event->handlerContext);
    subscriber->seen.push_back(
        {event->name, event->handlerContext, fromHostObject(event->payload).value});
    // Calling an empty std::function throws, so subscribers that set no action are skipped here.
    if (subscriber->during) {
        subscriber->during();
    }
}

class CoreHostTest : public ::testing::Test {
protected:
    // The const is dropped because the calls below pass the table itself as their first argument.
    QeCoreApi* api() { return const_cast<QeCoreApi*>(host_.coreApi()); }

    // A GET as the plugin sends it, answered into response_.
    void get(const char* path) {
        // The braces zero the fields not set below, so the request carries no values and a count
        // of 0.
        QeHostRequest request{};
        request.method = QE_METHOD_GET;
        request.path = path;
        // GetAnswersFromTheStoreUntilReleased reads this word back from the recorded request, so
        // the two must agree.
        request.userWord = 0x5100;
        // Overwrites response_, so an earlier answer has to be released before the next call or it
        // stays counted as unreleased.
        api()->sendRequest(api(), &response_, &request);
    }

    // The flags, not the handle, end the "subscribe" line of the trace: handle 2 with flags 1 is
    // traced as "subscribe E 1".
    void subscribe(const char* name, QeModuleHandle handle, Subscriber& subscriber,
                   uint32_t flags = 0) {
        api()->subscribe(api(), name, handle, &recordEvent, &subscriber, flags);
    }

    // googletest builds a new fixture for each test, so the store, the trace and the recorded
    // requests start afresh.
    CoreHost host_;
    QeHostResponse response_{};
};

TEST_F(CoreHostTest, GetAnswersFromTheStoreUntilReleased) {
    // Stored without a query, while the request below carries one: the lookup has to drop
    // everything from the "?" on.
    host_.store().put("/qor-login/v1/session", HostValue::map({{"state", "SUCCEEDED"}}));
    get("/qor-login/v1/session?ignored=1");
    // The unary plus makes a temporary copy of the field. The macro takes its arguments by
    // reference and so binds to the copy, and a small integer is printed as a number rather than a
    // character.
    ASSERT_EQ(+response_.result.failed, 0);
    EXPECT_EQ(+response_.result.error, nullptr);
    EXPECT_EQ(+response_.status, 200u);
    EXPECT_STREQ(+response_.text, "");
    // A null read function marks an answer that is delivered whole in result.value rather than as
    // a stream.
    EXPECT_EQ(+response_.read, nullptr);
    EXPECT_EQ(fromHostObject(response_.result.value).value,
              HostValue::map({{"state", "SUCCEEDED"}}));
    EXPECT_EQ(host_.unreleasedAnswers(), 1u);

    // Fatal on failure, because the next line calls through this pointer.
    ASSERT_NE(+response_.release, nullptr);
    response_.release(&response_);
    EXPECT_EQ(host_.unreleasedAnswers(), 0u);
    const QeHostResponse zero{};
    // Compares the struct byte by byte, so a pointer left behind by release would show up here.
    EXPECT_EQ(std::memcmp(&response_, &zero, sizeof zero), 0);

    ASSERT_EQ(host_.requests().size(), 1u);
    // The record keeps the path as it was sent, query included, although the lookup ignored that
    // part.
    EXPECT_EQ(host_.requests()[0].path, "/qor-login/v1/session?ignored=1");
    EXPECT_EQ(host_.requests()[0].userWord, 0x5100u);
}

TEST_F(CoreHostTest, MissingResourceFailsWithStatus404) {
    get("/qor-summoner/v1/current-summoner");
    ASSERT_EQ(+response_.result.failed, 1);
    EXPECT_STREQ(response_.result.error, "Resource not found: /qor-summoner/v1/current-summoner");
    EXPECT_EQ(+response_.status, 404u);
    EXPECT_EQ(+response_.result.value.type, 0u);
    // A failed answer is released in the same way as a good one.
    response_.release(&response_);
    EXPECT_EQ(host_.unreleasedAnswers(), 0u);
}

TEST_F(CoreHostTest, RegisteredHandlersSeeTheValuesAndAnswer) {
    // Declared outside the handler, which copies the request into it, so the checks can run after
    // the call has returned.
    Request seen;
    host_.onRequest("/qor-login/v1/service-proxy-uuid-requests", [&](const Request& request) {
        seen = request;
        return Answer::ok("uuid-1");
    });
    // The first entry keeps its null name and must arrive as a value without a name; the second is
    // named "n".
    QeHostValueEntry values[2] = {};
    ASSERT_TRUE(toHostObject(HostValue("gatekeeper"), values[0].value));
    values[1].name = "n";
    ASSERT_TRUE(toHostObject(HostValue(uint64_t{7}), values[1].value));
    QeHostRequest request{};
    request.method = QE_METHOD_POST;
    request.path = "/qor-login/v1/service-proxy-uuid-requests";
    request.values = values;
    request.valueCount = 2;
    api()->sendRequest(api(), &response_, &request);
    // Freed before the checks on seen, which therefore also show that the recorded request holds
    // its own values and does not point into these objects.
    freeHostObject(values[0].value);
    freeHostObject(values[1].value);

    EXPECT_EQ(fromHostObject(response_.result.value).value, HostValue("uuid-1"));
    response_.release(&response_);
    EXPECT_EQ(seen.methodText(), "POST");
    ASSERT_EQ(seen.values.size(), 2u);
    EXPECT_FALSE(seen.values[0].name.has_value());
    EXPECT_EQ(seen.values[0].value, HostValue("gatekeeper"));
    EXPECT_EQ(seen.values[1].name, "n");
    EXPECT_EQ(seen.values[1].value, HostValue(uint64_t{7}));
}

TEST_F(CoreHostTest, StreamedAnswersArriveInChunksAndCloseFreesThem) {
    host_.store().put("/x", HostValue::map({{"a", 1}, {"b", "two"}}));
    // The JSON text below has 17 bytes, so chunks of 5 give reads of 5, 5, 5 and 2.
    host_.setStreamedAnswers(5);
    get("/x");
    ASSERT_NE(+response_.read, nullptr);
    ASSERT_NE(+response_.close, nullptr);
    // A streamed answer leaves the value empty; the body comes through read alone.
    EXPECT_EQ(+response_.result.value.type, 0u);
    std::string text;
    std::vector<uint32_t> lengths;
    // Starts at 1 so that the first read takes place; after that, read itself says whether to go
    // on.
    uint8_t more = 1;
    while (more != 0) {
        char buffer[4096];
        // Goes in as the room in the buffer and comes back as the number of bytes written, so it
        // is set again for each read.
        uint32_t length = sizeof buffer;
        ASSERT_EQ(response_.read(response_.stream, buffer, &length, &more), 1);
        text.append(buffer, length);
        lengths.push_back(length);
    }
    EXPECT_EQ(text, R"({"a":1,"b":"two"})");
    EXPECT_EQ(+response_.streamSize, text.size());
    EXPECT_EQ(lengths, (std::vector<uint32_t>{5, 5, 5, 2}));
    // Close comes before release, because release zeroes the struct and with it both the close
    // function and the stream pointer.
    response_.close(response_.stream);
    response_.release(&response_);
    EXPECT_EQ(host_.unreleasedAnswers(), 0u);
}

TEST_F(CoreHostTest, WritesChangeTheStoreAndPublishResourceEvents) {
    Subscriber group;
    Subscriber all;
    // One subscription names the resource group, its path parts joined by "_", and the other the
    // general event. Each write has to reach both.
    subscribe("OnJsonApiEvent_qor-test_v1_items", 1, group);
    subscribe("OnJsonApiEvent", 1, all);

    QeHostValueEntry value{};
    ASSERT_TRUE(toHostObject(HostValue::map({{"x", 1}}), value.value));
    QeHostRequest request{};
    request.values = &value;
    request.valueCount = 1;
    request.path = "/qor-test/v1/items/3";
    // The order matters: PUT finds nothing at the path and creates it, PATCH updates what is there
    // and DELETE removes it, which yields the three event types checked below.
    for (uint32_t method : {QE_METHOD_PUT, QE_METHOD_PATCH, QE_METHOD_DELETE}) {
        request.method = method;
        api()->sendRequest(api(), &response_, &request);
        EXPECT_EQ(+response_.result.failed, 0) << method;
        // The same response_ serves all three calls, so each answer is released before the next
        // one overwrites it.
        response_.release(&response_);
    }
    freeHostObject(value.value);
    EXPECT_EQ(host_.store().get("/qor-test/v1/items/3"), nullptr);

    EXPECT_TRUE(group.seen.empty()) << "queued until the plugin yields";
    // Three writes times two subscribers make 6 deliveries.
    EXPECT_EQ(host_.runPending(), 6u);
    ASSERT_EQ(group.seen.size(), 3u);
    EXPECT_EQ(group.seen[0].payload,
              resourceEventPayload("/qor-test/v1/items/3", ResourceChange::Create,
                                   HostValue::map({{"x", 1}})));
    EXPECT_EQ(*group.seen[1].payload.find("eventType"), HostValue("Update"));
    EXPECT_EQ(*group.seen[2].payload.find("eventType"), HostValue("Delete"));
    EXPECT_EQ(all.seen.size(), 3u);
    EXPECT_EQ(all.seen[0].name, "OnJsonApiEvent");
    EXPECT_EQ(all.seen[0].context, &all);
}

TEST_F(CoreHostTest, EventsFanOutToLiveSubscribersInsideYield) {
    Subscriber first;
    Subscriber second;
    subscribe("E", 1, first);
    // Subscribes after first, so its delivery is still waiting when the first handler runs.
    subscribe("E", 2, second, 1);
    // The first handler unsubscribes the second module: it must not be called.
    first.during = [&] { api()->unsubscribe(api(), "E", 2); };

    QeHostEvent event{};
    event.name = "E";
    ASSERT_TRUE(toHostObject(HostValue(true), event.payload));
    api()->sendEvent(api(), &event);
    // The event is still queued at this point, and its payload is checked after the yield, so the
    // queue must hold a value of its own.
    freeHostObject(event.payload);
    EXPECT_TRUE(first.seen.empty());

    std::vector<std::size_t> yields;
    host_.onYield([&](std::size_t number) { yields.push_back(number); });
    api()->beginWait(api(), "Wait: yield", 0);
    api()->yield(api());
    api()->endWait(api());
    ASSERT_EQ(first.seen.size(), 1u);
    EXPECT_EQ(first.seen[0].payload, HostValue(true));
    // The delivery was queued while the second module was still subscribed, so the subscription
    // has to be checked again at delivery time.
    EXPECT_TRUE(second.seen.empty());
    EXPECT_EQ(yields, std::vector<std::size_t>{1});

    ASSERT_EQ(host_.sentEvents().size(), 1u);
    EXPECT_EQ(host_.sentEvents()[0].name, "E");
    EXPECT_EQ(host_.subscribedNames(2), std::vector<std::string>{});
    // "unsubscribe E" stands between "yield" and "endWait", which shows that the first handler ran
    // inside the yield call.
    EXPECT_EQ(host_.trace(), (std::vector<std::string>{"subscribe E 0", "subscribe E 1",
                                                       "sendEvent E", "beginWait Wait: yield 0",
                                                       "yield", "unsubscribe E", "endWait"}));
}

TEST_F(CoreHostTest, ImmediateDeliveryRunsInsideSendEvent) {
    // Set before publishing; the event then arrives with no yield and no runPending call.
    host_.setDelivery(Delivery::Immediate);
    Subscriber subscriber;
    subscribe("E", 1, subscriber);
    host_.publish("E", HostValue(1));
    EXPECT_EQ(subscriber.seen.size(), 1u);
    EXPECT_EQ(host_.pendingCount(), 0u);
}

TEST_F(CoreHostTest, UnexpectedSubscriptionCallsAreRecordedAsFaults) {
    Subscriber subscriber;
    subscribe("E", 1, subscriber);
    // The same name and handle again: recorded as a fault, and no second entry is added. That is
    // why one unsubscribe below is enough and the next one is a fault too.
    subscribe("E", 1, subscriber);
    api()->unsubscribe(api(), "E", 1);
    api()->unsubscribe(api(), "E", 1);
    EXPECT_EQ(host_.faults(), (std::vector<std::string>{"subscribe E: already subscribed",
                                                        "unsubscribe E: not subscribed"}));
}

TEST_F(CoreHostTest, LogLinesFromAnyThreadAreKeptWithTheirLevels) {
    std::thread other([&] { api()->log(api(), 3, "from another thread"); });
    // Joining before the second log call fixes the order of the two lines.
    other.join();
    api()->log(api(), 1, "x=5");
    std::vector<LogLine> lines = host_.logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].message, "from another thread");
    EXPECT_EQ(lines[1].level, 1);
    EXPECT_EQ(lines[1].message, "x=5");
}

// A yield runs one nested call after its deliveries while its depth is below the limit; the
// nested call's own yields nest further, and past the limit a yield delivers events only.
TEST_F(CoreHostTest, YieldsRunNestedCallsAfterTheirDeliveriesUpToTheLimit) {
    struct Case {
        std::size_t maxNesting;
        std::size_t deepest;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{8, 8}}) {
        SCOPED_TRACE(c.maxNesting);
        CoreHost host;
        QeCoreApi* api = const_cast<QeCoreApi*>(host.coreApi());
        Subscriber subscriber;
        api->subscribe(api, "E", 1, &recordEvent, &subscriber, 0);
        host.setMaxNesting(c.maxNesting);
        std::vector<std::string> order;
        std::size_t deepest = 0;
        // Every nested call sends an event and yields once, as a call awaiting a reply would.
        host.setNestedCalls([&] {
            deepest = std::max(deepest, host.nestingDepth());
            order.push_back("call at depth " + std::to_string(host.nestingDepth()));
            host.publish("E", HostValue(static_cast<int64_t>(host.nestingDepth())));
            api->yield(api);
            return true;
        });
        subscriber.during = [&] { order.push_back("event"); };
        host.publish("E", HostValue(int64_t{0}));
        api->yield(api);
        EXPECT_EQ(deepest, c.deepest);
        EXPECT_EQ(host.nestingDepth(), 0u);
        EXPECT_EQ(host.pendingCount(), 0u);
        // The queued event first, then each nested call, whose event its own yield delivers.
        std::vector<std::string> expected{"event"};
        for (std::size_t depth = 1; depth <= c.deepest; ++depth) {
            expected.push_back("call at depth " + std::to_string(depth));
            expected.push_back("event");
        }
        EXPECT_EQ(order, expected);
    }
}

TEST_F(CoreHostTest, RecordsKeepTheMostRecentEntriesAndCountThemAll) {
    host_.setRecordCapacity(4);
    for (int i = 0; i < 10; ++i) {
        api()->log(api(), 0, std::to_string(i).c_str());
        api()->yield(api());
    }
    auto messages = [](const std::vector<LogLine>& lines) {
        std::vector<std::string> texts;
        for (const LogLine& line : lines) {
            texts.push_back(line.message);
        }
        return texts;
    };
    EXPECT_EQ(messages(host_.logLines()), (std::vector<std::string>{"6", "7", "8", "9"}));
    EXPECT_EQ(host_.logLineCount(), 10u);
    EXPECT_EQ(messages(host_.logLinesSince(8)), (std::vector<std::string>{"8", "9"}));
    EXPECT_EQ(messages(host_.logLinesSince(2)), (std::vector<std::string>{"6", "7", "8", "9"}));
    EXPECT_TRUE(host_.logLinesSince(10).empty());
    EXPECT_EQ(host_.trace().size(), 4u);
    EXPECT_EQ(host_.yieldCount(), 10u);
    host_.clearLog();
    api()->log(api(), 0, "after");
    EXPECT_EQ(messages(host_.logLinesSince(10)), std::vector<std::string>{"after"});
}

// Two hand-built function records: the description reader checks their chain,
// the matcher their routes.
TEST(DescriptionTest, FunctionsAreFoundByMethodAndRouteTemplate) {
    QeHostFunctionRecord records[3] = {};
    const char* names[] = {"GetItemsByIdTags", "APlainPath", "AnyFilesByRest"};
    const char* paths[] = {"/items/{id}/tags", "/a.b", "/files/{+rest}"};
    const uint32_t methods[] = {QE_METHOD_GET, QE_METHOD_POST, QE_METHOD_ANY};
    for (int i = 0; i < 3; ++i) {
        // A well-formed chain: each record points at its neighbour in the array and the last one
        // at null.
        records[i].next = i < 2 ? &records[i + 1] : nullptr;
        records[i].name = names[i];
        records[i].path = paths[i];
        records[i].method = methods[i];
    }
    QeHostApiDescription raw{records, 3, nullptr, 0, nullptr, 0};
    ApiDescription api = readDescription(&raw);
    ASSERT_TRUE(api.problems.empty());

    // The rows pin down the template rules. {id} takes one segment, so "7" matches and "7/8" does
    // not; {+rest} also takes slashes; a dot is a literal dot; a query is ignored; and
    // QE_METHOD_ANY accepts DELETE.
    const struct {
        uint32_t method;
        const char* path;
        const char* found;  // null: no function matches
    } cases[] = {
        {QE_METHOD_GET, "/items/7/tags?x=1", "GetItemsByIdTags"},
        {QE_METHOD_GET, "/items/7/8/tags", nullptr},
        {QE_METHOD_PUT, "/items/7/tags", nullptr},
        {QE_METHOD_POST, "/a.b", "APlainPath"},
        {QE_METHOD_POST, "/aXb", nullptr},
        {QE_METHOD_DELETE, "/files/a/b/c", "AnyFilesByRest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FunctionInfo* function = findFunction(api, c.method, "", c.path);
        // "(none)" stands in on both sides, so a missing function is never dereferenced and a
        // mismatch prints the names.
        EXPECT_EQ(function != nullptr ? function->name : "(none)",
                  c.found != nullptr ? c.found : "(none)");
    }
}

TEST(DescriptionTest, BrokenChainsAndNullArraysAreReported) {
    QeHostEventRecord events[2] = {};
    events[0].name = "A";
    events[1].name = "B";
    events[1].next = &events[0];  // points backwards, and the first link is missing
    // A count of 2 with a null array must be reported rather than read.
    QeHostApiDescription raw{nullptr, 2, nullptr, 0, events, 2};
    ApiDescription api = readDescription(&raw);
    EXPECT_EQ(api.problems, (std::vector<std::string>{
                                "functions: null array with 2 records",
                                "events[0]: next link does not point at the following record",
                                "events[1]: next link is not null in the last record"}));
    // Both events are read although events[0].next is null, so the reader goes by the array and
    // its count and uses the links just for checking.
    ASSERT_EQ(api.events.size(), 2u);
    EXPECT_EQ(api.events[1].name, "B");
}

}  // namespace
}  // namespace Tarvik::Host
