#include "host/http/host_thread.h"

namespace Tarvik::Host {

HostThread::~HostThread() {
    stop();
}

bool HostThread::start(const HostThreadOptions& options, std::string* error) {
    if (thread_.joinable()) {
        if (error != nullptr) {
            *error = "The host thread is already running";
        }
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // An earlier stop leaves this true, and loop would then end as soon as it found the queue
        // empty.
        stopping_ = false;
    }
    std::promise<std::string> started;
    std::future<std::string> outcome = started.get_future();
    thread_ = std::thread(&HostThread::loop, this, options, std::move(started));
    std::string message = outcome.get();
    if (!message.empty()) {
        // Joining leaves thread_ not joinable, so start can be tried again after a failure.
        thread_.join();
        if (error != nullptr) {
            *error = message;
        }
        return false;
    }
    return true;
}

void HostThread::stop() {
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool HostThread::running() const {
    std::lock_guard lock(mutex_);
    return accepting_;
}

std::size_t HostThread::jobsRun() const {
    std::lock_guard lock(mutex_);
    return jobsRun_;
}

std::thread::id HostThread::threadId() const {
    std::lock_guard lock(mutex_);
    return threadId_;
}

bool HostThread::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void HostThread::loop(HostThreadOptions options, std::promise<std::string> started) {
    // The host lives on this thread's stack: it is made, used and destroyed here.
    CoreHost host;
    host.setRecordCapacity(options.recordCapacity);
    if (options.logSink) {
        host.setLogSink(options.logSink);
    }
    struct Release {
        const std::function<void()>& release;
        ~Release() {
            if (release) {
                release();
            }
        }
    } releaseAtEnd{options.release};
    std::string error;
    if (!host.load(options.pluginPath, &error, options.entryName.c_str())) {
        started.set_value(error);
        return;
    }
    if (options.prepare) {
        options.prepare(host);
        host.runPending();  // changes staged before the plugin existed reach nobody
    }
    LoadedModule* module = host.enter(options.coreVersion, &error);
    if (module == nullptr) {
        started.set_value(error);
        return;
    }
    if (!module->init()) {
        module->shutdown();
        started.set_value("The plugin's module did not start");
        return;
    }
    host.runPending();
    // Jobs nest only once the module runs: the start-up's own yields take none.
    host.setMaxNesting(options.maxNesting);
    host.setNestedCalls([this, &host, module]() {
        Job job;
        if (!take(job)) {
            return false;
        }
        job(host, *module);
        return true;
    });
    description_ = module->description();
    shortName_ = module->shortName();
    pluginVersion_ = module->handshake().apiVersion;
    {
        std::lock_guard lock(mutex_);
        threadId_ = std::this_thread::get_id();
        accepting_ = true;
    }
    started.set_value("");

    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
            if (jobs_.empty()) {
                break;
            }
        }
        Job job;
        if (take(job)) {
            job(host, *module);
            host.runPending();
        }
    }
    host.setNestedCalls(nullptr);
    module->shutdown();
}

bool HostThread::take(Job& job) {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) {
        return false;
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
    ++jobsRun_;  // counted before it answers, so a caller sees its own job counted
    return true;
}

}  // namespace Tarvik::Host
