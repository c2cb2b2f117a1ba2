// The host thread of a served plugin: a job queued while a call awaits its backend reply runs
// nested inside that call's yield, as the core runs other calls, unless nesting is off.
#include "host/http/host_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/plugin_documents.h"
#include "host/service_proxy_room.h"

namespace Tarvik::Host {
namespace {

constexpr uint64_t kMe = 1001;

TEST(HostThreadTest, AQueuedJobRunsInsideTheYieldOfACallAwaitingItsReply) {
    struct Case {
        std::size_t maxNesting;
        std::vector<std::string> finished;  // in the order the jobs returned
        std::size_t depth;                  // of the second job
    };
    const Case cases[] = {
        {8, {"second", "first"}, 1}, {1, {"second", "first"}, 1}, {0, {"first", "second"}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxNesting);
        std::unique_ptr<ServiceProxyRoom> room;
        std::atomic<bool> secondPosted{false};
        std::atomic<bool> secondRan{false};
        bool replied = false;
        HostThreadOptions options;
        options.pluginPath = QE_PLUGIN_PATH;
        options.maxNesting = c.maxNesting;
        options.prepare = [&](CoreHost& host) {
            room = std::make_unique<ServiceProxyRoom>(host);
            room->setTiming(ReplyTiming::never());
            PluginDocuments docs(host);
            docs.loggedIn(kMe, 501);
            docs.setQueues({QueueDocument{}});
            docs.setChampionCounts(kMe, {40, 0, 0, 0});
            docs.setCurrentSummoner(kMe, 30);
            docs.setDisabledQueues({});
            // The first call's reply waits until the second job has run, or, with nesting
            // off, until it is queued: the order is the host's, not the threads'.
            host.onYield([&](std::size_t) {
                const bool ready = c.maxNesting == 0 ? secondPosted.load() : secondRan.load();
                if (!replied && ready && !room->calls().empty()) {
                    replied = true;
                    room->deliver(room->calls().back(), ProxyReply::ok("[]"));
                }
            });
        };
        options.release = [&] { room.reset(); };
        HostThread thread;
        std::string error;
        ASSERT_TRUE(thread.start(options, &error)) << error;

        std::mutex mutex;
        std::vector<std::string> finished;
        std::size_t depth = 99;
        const std::size_t jobsBefore = thread.jobsRun();
        std::thread first([&] {
            const CallResult result = thread.run([&](CoreHost&, LoadedModule& module) {
                CallRequest request;
                request.path =
                    "/qor-queue-eligibility/v3/eligibility?summonerIds=[1001]"
                    "&queueIds=[0]";
                CallResult answer = module.call(request);
                std::lock_guard lock(mutex);
                finished.push_back("first");
                return answer;
            });
            EXPECT_FALSE(result.failed) << result.error;
        });
        while (thread.jobsRun() == jobsBefore) {
            std::this_thread::yield();
        }
        secondPosted = true;
        thread.run([&](CoreHost& host, LoadedModule&) {
            depth = host.nestingDepth();
            secondRan = true;
            std::lock_guard lock(mutex);
            finished.push_back("second");
        });
        first.join();
        thread.stop();
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(depth, c.depth);
    }
}

}  // namespace
}  // namespace Tarvik::Host
