#include "host/service_proxy_room.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace Tarvik::Host {

namespace {

// A missing value reads as empty text, so a short request is still logged and answered.
std::string textAt(const Request& request, std::size_t index) {
    return index < request.values.size() ? request.values[index].value.bytes() : std::string();
}

uint64_t numberAt(const Request& request, std::size_t index) {
    if (index >= request.values.size()) {
        return 0;
    }
    const HostValue& value = request.values[index].value;
    // A signed value keeps its bit pattern: -1 becomes 18446744073709551615.
    return value.is(HostValue::Kind::Signed) ? static_cast<uint64_t>(value.asSigned())
                                             : value.asUnsigned();
}

std::string uuidText(uint64_t number) {
    char text[40];
    // The number fills the last group as hex, padded to twelve digits: 10 ends in 00000000000a.
    // That makes 36 characters plus the terminator.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(number));
    return text;
}

}  // namespace

ServiceProxyRoom::ServiceProxyRoom(CoreHost& host)
    : host_(host), self_(std::make_shared<ServiceProxyRoom*>(this)), calls_(host.recordCapacity()) {
    host_.onRequest(kUuidRequestPath, [this](const Request& r) { return post(r, false); });
    host_.onRequest(kMethodRequestPath, [this](const Request& r) { return post(r, true); });
    std::weak_ptr<ServiceProxyRoom*> room = self_;
    host_.addYieldHook([room](std::size_t number) {
        if (auto self = room.lock()) {
            (*self)->onYield(number);
        }
    });
}

ServiceProxyRoom::~ServiceProxyRoom() {
    // The reply threads use this object and the host, so they must finish before any member goes
    // away.
    joinThreads();
    self_.reset();
}

void ServiceProxyRoom::setBackend(ProxyBackend backend) {
    backend_ = std::move(backend);
}

void ServiceProxyRoom::setTiming(ReplyTiming timing) {
    timing_ = timing;
}

void ServiceProxyRoom::timeNextCall(ReplyTiming timing) {
    // Each queued timing serves one accepted post, oldest first; after that the default timing
    // applies again.
    nextTimings_.push_back(timing);
}

void ServiceProxyRoom::clearNextTimings() {
    nextTimings_.clear();
}

void ServiceProxyRoom::setTimingChooser(std::function<ReplyTiming(const ProxyCall&)> chooser) {
    chooser_ = std::move(chooser);
}

std::vector<ProxyCall> ServiceProxyRoom::calls() const {
    std::lock_guard lock(mutex_);
    std::vector<ProxyCall> held;
    held.reserve(calls_.size());
    calls_.forEach([&](const std::shared_ptr<const ProxyCall>& call) { held.push_back(*call); });
    return held;
}

std::size_t ServiceProxyRoom::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.total();
}

ServiceProxyRoom::ReplyAccount ServiceProxyRoom::replyAccount() const {
    std::lock_guard lock(mutex_);
    ReplyAccount account = account_;
    account.outstanding = outstanding_.size();
    return account;
}

HostValue ServiceProxyRoom::replyValue(const std::string& uuid, const std::string& serviceName,
                                       const std::string& methodName, const ProxyReply& reply) {
    return HostValue::map({{"uuid", uuid},
                           {"serviceName", serviceName},
                           {"methodName", methodName},
                           {"payload", reply.payload},
                           {"status", reply.status},
                           {"error", reply.error}});
}

Answer ServiceProxyRoom::post(const Request& request, bool methodBased) {
    if (request.method != QE_METHOD_POST) {
        return Answer::failure("Method not allowed: " + request.methodText(), 405);
    }
    ProxyCall call;
    call.methodBased = methodBased;
    call.serviceName = textAt(request, 0);
    call.methodName = textAt(request, 1);
    if (methodBased) {
        call.replyMethodName = textAt(request, 2);
        call.extra = textAt(request, 3);
        call.moduleHandle = numberAt(request, 4);
        call.payload = textAt(request, 5);
    } else {
        call.uuid = uuidText(nextUuid_++);
        call.moduleHandle = numberAt(request, 2);
        call.payload = textAt(request, 3);
    }
    // Shared with the record rather than copied into it (the payload is the bulk of it).
    auto held = std::make_shared<const ProxyCall>(std::move(call));
    const ProxyCall& posted = *held;
    {
        std::lock_guard lock(mutex_);
        calls_.push(held);
        ++account_.calls;
        if (!methodBased) {
            outstanding_.push_back(posted.uuid);
        }
    }
    ReplyTiming timing = timing_;
    if (!nextTimings_.empty()) {
        timing = nextTimings_.front();
        nextTimings_.pop_front();
    } else if (chooser_) {
        timing = chooser_(posted);
    }
    ProxyReply reply = backend_ ? backend_(posted) : ProxyReply::ok("{}");
    send(posted, reply, timing);
    return methodBased ? Answer::ok() : Answer::ok(HostValue(posted.uuid));
}

void ServiceProxyRoom::deliver(const ProxyCall& call, const ProxyReply& reply) {
    // Sends a further reply at once, without logging a call or using a queued timing.
    send(call, reply, ReplyTiming::duringPost());
}

void ServiceProxyRoom::deliverUuidReply(std::string uuid, std::string serviceName,
                                        std::string methodName, const ProxyReply& reply) {
    host_.deliverNow(kUuidReplyEvent, replyValue(uuid, serviceName, methodName, reply));
}

void ServiceProxyRoom::send(const ProxyCall& call, const ProxyReply& reply,
                            const ReplyTiming& timing) {
    const char* event = call.methodBased ? kMethodReplyEvent : kUuidReplyEvent;
    HostValue payload =
        replyValue(call.uuid, call.serviceName,
                   call.methodBased ? call.replyMethodName : call.methodName, reply);
    switch (timing.kind) {
        case ReplyTiming::Kind::DuringPost:
            sendReply(event, payload);
            break;
        case ReplyTiming::Kind::AfterYields:
            scheduled_.push_back({host_.yieldCount() + timing.yields, event, std::move(payload)});
            break;
        case ReplyTiming::Kind::OtherThread:
            if (timing.yields == 0) {
                startThread(event, std::move(payload), timing.delay);
            } else {
                scheduled_.push_back({host_.yieldCount() + timing.yields, event, std::move(payload),
                                      true, timing.delay});
            }
            break;
        case ReplyTiming::Kind::Never:
            break;
    }
}

void ServiceProxyRoom::onYield(std::size_t number) {
    std::vector<Scheduled> due;
    std::erase_if(scheduled_, [&](Scheduled& s) {
        if (s.dueYield > number) {
            return false;
        }
        due.push_back(std::move(s));
        return true;
    });
    for (Scheduled& s : due) {
        if (s.otherThread) {
            startThread(std::move(s.event), std::move(s.payload), s.delay);
        } else {
            sendReply(s.event, s.payload);
        }
    }
}

void ServiceProxyRoom::sendReply(const std::string& event, const HostValue& payload) {
    // Counted before the delivery: the handler may end the await at once, and a check made
    // after the awaiting call returned must see this reply.
    {
        std::lock_guard lock(mutex_);
        ++account_.replies;
        if (event == kUuidReplyEvent) {
            const HostValue* uuid = payload.find("uuid");
            auto it = uuid == nullptr
                          ? outstanding_.end()
                          : std::find(outstanding_.begin(), outstanding_.end(), uuid->bytes());
            if (it == outstanding_.end()) {
                ++account_.repeated;
            } else {
                outstanding_.erase(it);
            }
        }
    }
    host_.deliverNow(event, payload);
}

void ServiceProxyRoom::startThread(std::string event, HostValue payload,
                                   std::chrono::microseconds delay) {
    // Finished reply threads are joined here, so a long run holds only the ones still sending.
    std::erase_if(threads_, [](ReplyThread& t) {
        if (!t.done->load(std::memory_order_acquire)) {
            return false;
        }
        t.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread(
        [this, done, event = std::move(event), payload = std::move(payload), delay]() {
            std::this_thread::sleep_for(delay);
            sendReply(event, payload);
            done->store(true, std::memory_order_release);
        });
    threads_.push_back({std::move(thread), std::move(done)});
}

void ServiceProxyRoom::joinThreads() {
    for (ReplyThread& t : threads_) {
        if (t.thread.joinable()) {
            t.thread.join();
        }
    }
    threads_.clear();
}

}  // namespace Tarvik::Host
