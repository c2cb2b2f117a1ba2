// service_proxy_room.h — the login plugin's service proxy, as the reference host plays it.
//
// Defines: ProxyCall (one call the plugin posted), ProxyReply (what the backend answers),
// ProxyBackend (the pluggable backend: service, method and payload to a reply or an error),
// ReplyTiming (when the reply event reaches the plugin) and ServiceProxyRoom, which serves
// /qor-login/v1/service-proxy-uuid-requests and /qor-login/v1/service-proxy-method-requests
// on a CoreHost.
//
// A uuid-based call is answered at once with a fresh uuid; a method-based one with an empty
// success. The backend's reply then travels as "OnServiceProxyUuidEvent" (keyed by the uuid)
// or "OnServiceProxyMethodEvent" (keyed by service and reply method), with the timing chosen
// for that call: during the POST itself, at a later yield of the host, from another thread,
// or never (the test sends it with deliver()).
//
// Every reply the room sends is counted against its call (replyAccount), so a test can check
// that each call was answered exactly once. The call record is a ring (record_ring.h) of the
// host's record capacity.
//
// Threads: the room runs on the host's thread, except the replies of ReplyTiming::OtherThread,
// each sent from a thread of its own; a finished one is joined when the next starts, and the
// destructor (or joinThreads) waits for the rest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core_host.h"
#include "host/record_ring.h"

namespace Tarvik::Host {

inline constexpr const char* kUuidRequestPath = "/qor-login/v1/service-proxy-uuid-requests";
inline constexpr const char* kMethodRequestPath = "/qor-login/v1/service-proxy-method-requests";
inline constexpr const char* kUuidReplyEvent = "OnServiceProxyUuidEvent";
inline constexpr const char* kMethodReplyEvent = "OnServiceProxyMethodEvent";
inline constexpr const char* kAsyncReplyEvent = "OnServiceProxyAsyncEvent";

struct ProxyCall {
    bool methodBased = false;
    std::string uuid;  // uuid-based calls: the uuid the room answered
    std::string serviceName;
    std::string methodName;
    std::string replyMethodName;  // method-based calls
    std::string extra;            // method-based calls
    uint64_t moduleHandle = 0;
    std::string payload;  // JSON text as posted
};

struct ProxyReply {
    std::string payload;  // JSON text
    std::string error;    // not empty: the backend failed
    std::string status = "200";

    static ProxyReply ok(std::string payload) { return {std::move(payload), {}, "200"}; }
    static ProxyReply failure(std::string error, std::string payload = {}) {
        return {std::move(payload), std::move(error), "500"};
    }
};

using ProxyBackend = std::function<ProxyReply(const ProxyCall&)>;

struct ReplyTiming {
    enum class Kind : uint8_t {
        DuringPost,   // delivered inside the POST, before its answer returns
        AfterYields,  // delivered at the start of the host's yield number now + yields
        OtherThread,  // delivered from a new thread after delay; the thread starts during
                      // the POST, or at the host's yield number now + yields when yields > 0
        Never,        // left to the test (deliver())
    };
    Kind kind = Kind::AfterYields;
    std::size_t yields = 1;
    std::chrono::microseconds delay{1000};

    static ReplyTiming duringPost() { return {Kind::DuringPost, 0, {}}; }
    static ReplyTiming nextYield() { return {Kind::AfterYields, 1, {}}; }
    static ReplyTiming afterYields(std::size_t n) { return {Kind::AfterYields, n, {}}; }
    static ReplyTiming otherThread(
        std::chrono::microseconds delay = std::chrono::microseconds(1000),
        std::size_t startAtYield = 0) {
        return {Kind::OtherThread, startAtYield, delay};
    }
    static ReplyTiming never() { return {Kind::Never, 0, {}}; }
};

class ServiceProxyRoom {
public:
    // Installs the two request handlers and a yield hook on host; the room must outlive the
    // host's use of them.
    explicit ServiceProxyRoom(CoreHost& host);
    ~ServiceProxyRoom();
    ServiceProxyRoom(const ServiceProxyRoom&) = delete;
    ServiceProxyRoom& operator=(const ServiceProxyRoom&) = delete;

    // Without a backend every call is answered with the payload "{}".
    void setBackend(ProxyBackend backend);
    // The timing of calls that have no timing of their own (default: the next yield).
    void setTiming(ReplyTiming timing);
    // The timing of the next call not yet made; queued, one per call, in order.
    void timeNextCall(ReplyTiming timing);
    // Drops the queued timings of calls not yet made.
    void clearNextTimings();
    // Chooses the timing of each call that has none queued, in place of setTiming's (null:
    // setTiming's). Runs on the host's thread, during the POST.
    void setTimingChooser(std::function<ReplyTiming(const ProxyCall&)> chooser);

    // The most recent calls, oldest first (a ring), and the number ever made.
    std::vector<ProxyCall> calls() const;
    std::size_t callCount() const;

    // Replies sent against the room's calls: a uuid-based call is outstanding from its POST
    // until its reply event has been delivered; a second reply for it, or one for a uuid that
    // is not outstanding, counts as repeated.
    struct ReplyAccount {
        std::size_t calls = 0;
        std::size_t replies = 0;
        std::size_t outstanding = 0;
        std::size_t repeated = 0;
    };
    ReplyAccount replyAccount() const;
    // Sends the reply event of call now, on the calling thread.
    void deliver(const ProxyCall& call, const ProxyReply& reply);
    // Sends a reply event for a uuid nobody asked for.
    void deliverUuidReply(std::string uuid, std::string serviceName, std::string methodName,
                          const ProxyReply& reply);
    // Waits for the replies sent from other threads.
    void joinThreads();

    // The reply event's payload: uuid, serviceName, methodName, payload, status, error.
    static HostValue replyValue(const std::string& uuid, const std::string& serviceName,
                                const std::string& methodName, const ProxyReply& reply);

private:
    struct Scheduled {
        std::size_t dueYield;
        std::string event;
        HostValue payload;
        bool otherThread = false;
        std::chrono::microseconds delay{};
    };

    struct ReplyThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    Answer post(const Request& request, bool methodBased);
    void send(const ProxyCall& call, const ProxyReply& reply, const ReplyTiming& timing);
    void onYield(std::size_t number);
    void startThread(std::string event, HostValue payload, std::chrono::microseconds delay);
    // Delivers a reply event now, on the calling thread, and counts it.
    void sendReply(const std::string& event, const HostValue& payload);

    CoreHost& host_;
    ProxyBackend backend_;
    ReplyTiming timing_;
    std::deque<ReplyTiming> nextTimings_;
    std::vector<Scheduled> scheduled_;
    uint64_t nextUuid_ = 1;
    std::function<ReplyTiming(const ProxyCall&)> chooser_;
    std::vector<ReplyThread> threads_;
    // The yield hook outlives the room inside the host; it checks this first.
    std::shared_ptr<ServiceProxyRoom*> self_;
    mutable std::mutex mutex_;  // guards calls_ and the reply account
    RecordRing<std::shared_ptr<const ProxyCall>> calls_;
    std::vector<std::string> outstanding_;  // uuids awaiting their reply
    ReplyAccount account_;
};

}  // namespace Tarvik::Host
