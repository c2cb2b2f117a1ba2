// fake_core.h — a core function table that records what a module asks of it.
//
// Defines: FakeCore (a QeCoreApi plus the calls it received and a QeCoreLink to hand to
// init) and the test plugin module classes shared by the runtime tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/qor_queue_eligibility.h"
#include "runtime/module.h"

namespace Tarvik::Testing {

class FakeCore {
public:
    struct Subscription {
        std::string name;
        QeModuleHandle handle;
        QeEventHandler handler;
        void* context;
        uint32_t flags;
    };
    struct Unsubscription {
        std::string name;
        QeModuleHandle handle;
    };
    struct LogLine {
        int32_t level;
        std::string message;
    };

    explicit FakeCore(QeModuleHandle handle = 0x5150) {
        table_.owner = this;
        table_.api.sendRequest = &FakeCore::sendRequest;
        table_.api.entry1 = nullptr;
        table_.api.sendEvent = nullptr;
        table_.api.subscribe = &FakeCore::subscribe;
        table_.api.unsubscribe = &FakeCore::unsubscribe;
        table_.api.entry5 = nullptr;
        table_.api.yield = &FakeCore::yield;
        table_.api.beginWait = &FakeCore::beginWait;
        table_.api.endWait = &FakeCore::endWait;
        table_.api.log = &FakeCore::log;
        link_.api = &table_.api;
        link_.moduleHandle = handle;
    }
    FakeCore(const FakeCore&) = delete;
    FakeCore& operator=(const FakeCore&) = delete;

    const QeCoreLink* link() const { return &link_; }
    QeCoreApi* api() { return &table_.api; }

    std::vector<Subscription> subscriptions;
    std::vector<Unsubscription> unsubscriptions;
    std::vector<LogLine> logLines;
    std::vector<std::string> waits;  // "begin:<text>:<word>", "yield", "end"
    // Answers sendRequest when set (the response arrives zeroed); otherwise it stays zeroed.
    std::function<void(QeHostResponse*, const QeHostRequest*)> onRequest;
    std::size_t requestCount = 0;
    // Runs inside every yield, after it was recorded.
    std::function<void()> onYield;

private:
    // The table the module passes back is the first member of a plain record that also
    // knows its owner.
    struct Table {
        QeCoreApi api;
        FakeCore* owner;
    };
    static FakeCore& of(QeCoreApi* api) { return *reinterpret_cast<Table*>(api)->owner; }

    static void QE_CALL subscribe(QeCoreApi* api, const char* name, QeModuleHandle handle,
                                  QeEventHandler handler, void* context, uint32_t flags) {
        of(api).subscriptions.push_back({name, handle, handler, context, flags});
    }
    static void QE_CALL unsubscribe(QeCoreApi* api, const char* name, QeModuleHandle handle) {
        of(api).unsubscriptions.push_back({name, handle});
    }
    static void QE_CALL sendRequest(QeCoreApi* api, QeHostResponse* response,
                                    const QeHostRequest* request) {
        FakeCore& core = of(api);
        ++core.requestCount;
        if (core.onRequest) {
            core.onRequest(response, request);
        }
    }
    static void QE_CALL yield(QeCoreApi* api) {
        FakeCore& core = of(api);
        core.waits.push_back("yield");
        if (core.onYield) {
            core.onYield();
        }
    }
    static void QE_CALL beginWait(QeCoreApi* api, const char* text, uintptr_t word) {
        of(api).waits.push_back("begin:" + std::string(text) + ":" + std::to_string(word));
    }
    static void QE_CALL endWait(QeCoreApi* api) { of(api).waits.push_back("end"); }
    static void QE_CALL log(QeCoreApi* api, int32_t level, const char* message) {
        of(api).logLines.push_back({level, message});
    }

    Table table_{};
    QeCoreLink link_{};
};

// A module that overrides neither registerApi nor start.
class PlainModule : public PluginModule {};

// A second plugin with its own short name, one type of its own, a start result chosen by the
// test and a resource watch that records what reaches it.
struct Widget {
    int32_t size = 0;
};

class WidgetModule : public PluginModule {
public:
    static inline bool startResult = true;

    void registerApi() override { registerStruct<Widget>("Widget").field("size", &Widget::size); }
    bool start() override {
        subscribe("/test-widget/v1/widgets/*");
        putWatch("/test-widget/v1/widgets/*",
                 [this](const Resource& resource) { seen.push_back(resource.uri); });
        return startResult;
    }

    std::vector<std::string> seen;
};

}  // namespace Tarvik::Testing
