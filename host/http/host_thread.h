// host_thread.h — the one thread that owns a reference host and calls into its plugin.
//
// Defines: HostThread (loads the plugin, enters, inits and later shuts down its
// module, all on its own thread, and runs jobs handed to it from any other thread
// one at a time) and HostThreadOptions.
//
// States: idle -> running (start succeeded; jobs run in the order posted) ->
// stopped (stop: the jobs already queued still run, then the module shuts down and
// the thread ends). After every job the host's queued event deliveries run on the
// same thread, so a document change reaches the plugin's watches before the next
// job.
//
// Nesting, as the core does it: while a job's call into the plugin yields, the
// yield delivers the queued events and then takes up the next queued job, nested
// inside the yield and run to its end there (one job per yield), as long as the
// yield's depth is below maxNesting; past it a yield delivers events only. So the
// plugin still sees one call at a time on one thread, but its state may change
// across every await, exactly as in the client. maxNesting 0: every job runs to
// its end before the next starts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "host/core_host.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host {

struct HostThreadOptions {
    std::string pluginPath;
    std::string entryName = QE_PLUGIN_ENTRY_NAME;
    QeApiVersion coreVersion{18, 0, 0};
    // How deep jobs nest inside the plugin's yields (0: never).
    std::size_t maxNesting = CoreHost::kDefaultMaxNesting;
    // The entries each of the host's records keeps: a served host runs long.
    std::size_t recordCapacity = kServedRecordCapacity;
    // Log lines the plugin forwards, handed over on the host thread (optional).
    std::function<void(const LogLine&)> logSink;
    // On the host thread, after the plugin is loaded and before it is entered: where rooms
    // are put on the host and documents staged. release runs after the module has shut
    // down, before the host goes: rooms that hold the host end there. Both optional.
    std::function<void(CoreHost&)> prepare;
    std::function<void()> release;
};

class HostThread {
public:
    HostThread() = default;
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Starts the thread and waits until the module has started; false with a
    // message when the plugin cannot be loaded, entered or started.
    bool start(const HostThreadOptions& options, std::string* error);
    // Runs the queued jobs, shuts the module down and joins. run refuses jobs
    // from then on with std::runtime_error.
    void stop();
    bool running() const;

    // The description read once the module started; unchanged until stop.
    const ApiDescription& description() const noexcept { return description_; }
    const std::string& shortName() const noexcept { return shortName_; }
    const QeApiVersion& pluginVersion() const noexcept { return pluginVersion_; }

    // Runs job(host, module) on the host thread and waits for its result. An
    // exception the job throws comes out of run.
    template <class F>
    auto run(F&& job) -> std::invoke_result_t<F&, CoreHost&, LoadedModule&> {
        using R = std::invoke_result_t<F&, CoreHost&, LoadedModule&>;
        auto task =
            std::make_shared<std::packaged_task<R(CoreHost&, LoadedModule&)>>(std::forward<F>(job));
        std::future<R> result = task->get_future();
        if (!post([task](CoreHost& host, LoadedModule& module) { (*task)(host, module); })) {
            throw std::runtime_error("The host thread is not running");
        }
        return result.get();
    }

    // How many jobs have been taken up (a job is counted before its run returns);
    // every one of them ran on the same thread.
    std::size_t jobsRun() const;
    std::thread::id threadId() const;

private:
    using Job = std::function<void(CoreHost&, LoadedModule&)>;

    bool post(Job job);
    void loop(HostThreadOptions options, std::promise<std::string> started);
    // Takes the next queued job, if any (counted as run).
    bool take(Job& job);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool accepting_ = false;
    bool stopping_ = false;
    std::size_t jobsRun_ = 0;
    std::thread thread_;
    std::thread::id threadId_;

    // Written by the host thread before start returns, read-only afterwards.
    ApiDescription description_;
    std::string shortName_;
    QeApiVersion pluginVersion_{};
};

}  // namespace Tarvik::Host
