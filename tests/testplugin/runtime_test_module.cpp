/*
 * Exposes the runtime's services as routes, so that a test outside the plugin can trigger
 * requests, yields, service proxy calls, watches, events and telemetry and read the outcome from
 * the answer. Calls that complete later are awaited inside the handler. Watches work across
 * several requests: openWatch installs a callback that appends a line to updates_ for each update,
 * and a separate route returns the lines gathered so far. Nothing here empties that list, so it
 * grows for as long as the module lives.
 */
#include "tests/testplugin/runtime_test_module.h"

#include <optional>
#include <utility>

#include "codecs/json.h"

namespace Tarvik::Testing {

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added; a value outside
// the enumeration falls through to "?".
const char* eventTypeText(PluginResourceEventType type) {
    switch (type) {
        case PluginResourceEventType::Create:
            return "Create";
        case PluginResourceEventType::Update:
            return "Update";
        case PluginResourceEventType::Delete:
            return "Delete";
    }
    return "?";
}

// Turns a failure into ordinary text, such as "failed: Finalizing", and drops the value of a
// success. The result therefore always holds a string, which is why proxy-twice can call value()
// on it without checking.
template <class T>
MaybeType<Failure, std::string> outcomeText(const MaybeType<Failure, T>& outcome) {
    if (outcome.failed()) {
        return "failed: " + outcome.failure().message();
    }
    return std::string("ok");
}

}  // namespace

RuntimeTestModule::RuntimeTestModule() = default;
RuntimeTestModule::~RuntimeTestModule() = default;

// Picks the type an update is converted to by kind; an unknown or empty kind gets the untyped
// watch, logged as JSON. Every kind writes the same form, for example "/a|Update|true".
void RuntimeTestModule::openWatch(const std::string& path, const std::string& kind) {
    // The callbacks below capture this lambda by copy, since the local is gone once openWatch
    // returns. It holds the module's pointer, so the module must outlive the watches.
    auto line = [this](const std::string& uri, PluginResourceEventType type, std::string value) {
        updates_.push_back(uri + "|" + eventTypeText(type) + "|" + value);
    };
    if (kind == "bool") {
        Watch<bool>(path, [line](const WatchUpdate<bool>& u) {
            line(u.uri, u.eventType, u.value ? "true" : "false");
        });
    } else if (kind == "optional-bool") {
        Watch<std::optional<bool>>(path, [line](const WatchUpdate<std::optional<bool>>& u) {
            // An empty optional is logged as "none", which keeps a missing value apart from a
            // false one.
            line(u.uri, u.eventType, !u.value ? "none" : *u.value ? "true" : "false");
        });
    } else if (kind == "records") {
        Watch<std::vector<TestRecord>>(path, [line](const WatchUpdate<std::vector<TestRecord>>& u) {
            std::string names;
            // A record with id 7 and name "query" adds "7:query;". An empty list leaves the last
            // part of the line empty.
            for (const TestRecord& record : u.value) {
                names += std::to_string(record.id) + ":" + record.name + ";";
            }
            line(u.uri, u.eventType, names);
        });
    } else {
        Watch<BindingProperty>(path, [this, line](const WatchUpdate<BindingProperty>& u) {
            line(u.uri, u.eventType, writeJson(u.value, registry()));
        });
    }
}

void RuntimeTestModule::registerApi() {
    // Needed by the routes and the watch that convert to or from TestRecord, as an unregistered
    // struct does not convert.
    registerStruct<TestRecord>("Record")
        .field("id", &TestRecord::id)
        .field("name", &TestRecord::name);

    // ---- requests
    route(QE_METHOD_GET, "/runtime-test/v1/read", [this](std::string path) {
        return TypedRequest<BindingProperty>(QE_METHOD_GET, path);
    }).argument("path");
    route(QE_METHOD_GET, "/runtime-test/v1/read-bool", [this](std::string path) {
        return TypedRequest<bool>(QE_METHOD_GET, path);
    }).argument("path");
    route(QE_METHOD_GET, "/runtime-test/v1/read-records", [this](std::string path) {
        return TypedRequest<std::vector<TestRecord>>(QE_METHOD_GET, path);
    }).argument("path");
    route(QE_METHOD_POST, "/runtime-test/v1/send",
          [this](std::string path, BindingProperty value) {
              return SendRequest(QE_METHOD_POST, path, value);
          })
        .argument("path")
        .argument("value");
    route(QE_METHOD_POST, "/runtime-test/v1/send-named",
          [this](std::string path, int32_t a, std::string b) {
              // Each entry is added with an empty property and then filled through back(), so a
              // setter has to follow its own emplace_back. Unlike the send route, which passes one
              // value, this sends a and b under their names.
              NamedValues values;
              values.emplace_back("a", BindingProperty());
              values.back().second.setSigned(a);
              values.emplace_back("b", BindingProperty());
              values.back().second.setString(b);
              return SendRequest(QE_METHOD_POST, path, values);
          })
        .argument("path")
        .argument("a")
        .argument("b");

    // ---- await and yield
    route(QE_METHOD_GET, "/runtime-test/v1/yield", [this](int32_t count) {
        // A count of zero or less yields not at all and is still returned as given.
        for (int32_t i = 0; i < count; ++i) {
            Yield();
        }
        return count;
    }).argument("count");

    // ---- service proxy
    route(
        QE_METHOD_POST, "/runtime-test/v1/proxy",
        [this](std::string service, std::string method, BindingProperty payload,
               std::string replyMethod) {
            return Await(ServiceProxyCall<BindingProperty>(service, method, payload, replyMethod));
        })
        .argument("service")
        .argument("method")
        .argument("payload")
        .argument("replyMethod");
    route(QE_METHOD_POST, "/runtime-test/v1/proxy-records",
          [this](std::string service, std::string method) {
              // The payload is fixed, so the call converts a registered struct on the way out and
              // a list of them on the way back.
              return Await(ServiceProxyCall<std::vector<TestRecord>>(service, method,
                                                                     TestRecord{7, "query"}));
          })
        .argument("service")
        .argument("method");
    // A method-based call, a second one under the same key while the first is in flight, and
    // a third once the first completed: the three outcomes.
    route(QE_METHOD_POST, "/runtime-test/v1/proxy-twice",
          [this](std::string service, std::string method, std::string replyMethod) {
              BindingProperty payload;
              // Both calls start before either is awaited; awaiting the first one here could
              // complete it and free the key, and the second would no longer meet a call in
              // flight.
              auto first = ServiceProxyCall<BindingProperty>(service, method, payload, replyMethod);
              auto second =
                  ServiceProxyCall<BindingProperty>(service, method, payload, replyMethod);
              std::vector<std::string> outcomes;
              // The answer lists the second call, then the first, then the third. The third starts
              // only after the first has been awaited, when its key is no longer taken.
              outcomes.push_back(outcomeText(Await(std::move(second))).value());
              outcomes.push_back(outcomeText(Await(std::move(first))).value());
              outcomes.push_back(outcomeText(Await(ServiceProxyCall<BindingProperty>(
                                                 service, method, payload, replyMethod)))
                                     .value());
              return outcomes;
          })
        .argument("service")
        .argument("method")
        .argument("replyMethod");
    // The order is the only label: calls in flight first, then parked replies.
    route(QE_METHOD_GET, "/runtime-test/v1/proxy-state", [this]() {
        return std::vector<uint64_t>{callsInFlightCount(), parkedReplyCount()};
    });

    // ---- watches and events
    route(QE_METHOD_POST, "/runtime-test/v1/watch",
          [this](std::string path, std::string kind) -> MaybeType<Failure, Empty> {
              openWatch(path, kind);
              return Empty{};
          })
        .argument("path")
        .argument("kind");
    route(QE_METHOD_POST, "/runtime-test/v1/unwatch",
          [this](std::string path) -> MaybeType<Failure, Empty> {
              // Lines already recorded for the path stay in updates_.
              unsubscribe(path);
              return Empty{};
          })
        .argument("path");
    // The lambda returns by value, so the answer is a copy that later updates do not change.
    route(QE_METHOD_GET, "/runtime-test/v1/updates", [this]() { return updates_; });
    route(QE_METHOD_GET, "/runtime-test/v1/subscription-count", [this](std::string name) {
        return subscriptionCount(name);
    }).argument("name");
    route(QE_METHOD_POST, "/runtime-test/v1/event",
          [this](std::string uri, std::string name, BindingProperty value) {
              // The event type is fixed to Update; only the uri, the name and the data come from
              // the caller.
              Resource resource;
              resource.uri = uri;
              resource.eventType = PluginResourceEventType::Update;
              resource.data = value;
              return SendResourceEvent(name, resource, 0);
          })
        .argument("uri")
        .argument("name")
        .argument("value");

    // ---- telemetry
    route(QE_METHOD_POST, "/runtime-test/v1/telemetry",
          [this](std::string name, int32_t a) {
              NamedValues fields;
              fields.emplace_back("a", BindingProperty());
              fields.back().second.setSigned(a);
              // Awaiting makes the outcome of the send the route's answer, instead of answering as
              // soon as it has started.
              return Await(telemetrySink()->SendTelemetry(name, fields));
          })
        .argument("name")
        .argument("a");
}

}  // namespace Tarvik::Testing
