// service_proxy.cpp — the service-proxy client: starting a call, parking replies, matching
// them to calls, and the three reply handlers.
//
// States of a call: started (POST sent) -> in flight (completion stored under its key) ->
// completed (a reply with that key matched, both entries removed). A reply may come first,
// even during the POST itself, and then waits among the received replies. The three maps are
// touched only under serviceProxyLock_, because replies may arrive on any core thread;
// completions run under the lock and only set their promise.
#include <string>

#include "codecs/json.h"
#include "diagnostics/log.h"
#include "runtime/module.h"

namespace Tarvik {

namespace {

std::string joinKey(std::string_view service, std::string_view method) {
    std::string key;
    key.reserve(service.size() + 1 + method.size());
    key.append(service).append(".").append(method);
    return key;
}

}  // namespace

bool AppModule::decodeServiceProxyPayload(const std::string& payload, BindingProperty& value) {
    BindingResult decoded = readJson(payload);
    if (decoded.failed()) {
        return false;
    }
    value = std::move(decoded.value());
    return true;
}

std::string AppModule::startServiceProxyCall(
    std::string_view serviceName, std::string_view methodName, const BindingProperty& payload,
    std::string_view replyMethodName, std::string_view extra, ServiceProxyHandler completion) {
    const std::string json = writeJson(payload, registry_);
    const std::string label = joinKey(serviceName, methodName);
    log(kLogAlways, kGroupDbg, "%s: Preparing service proxy request: %s", name_.c_str(),
        label.c_str());
    std::string key;
    if (replyMethodName.empty()) {
        MaybeType<Failure, std::string> uuid =
            TypedRequest<std::string>(QE_METHOD_POST, ServiceProxyMessages::kUuidRequestPath,
                                      serviceName, methodName, moduleHandle_, json);
        if (uuid.failed()) {
            return uuid.failure().message();
        }
        key = std::move(uuid).value();
    } else {
        key = joinKey(serviceName, replyMethodName);
        {
            std::lock_guard guard(serviceProxyLock_);
            if (callsInFlight_.find(key) != callsInFlight_.end()) {
                log(kLogError, kGroupDbg,
                    "%s: Could not invoke service proxy as request is already in flight",
                    name_.c_str());
                return ServiceProxyMessages::kAlreadyInFlight;
            }
        }
        // Not under the lock: the reply may be delivered during the POST, on this thread.
        MaybeType<Failure, Empty> sent =
            SendRequest(QE_METHOD_POST, ServiceProxyMessages::kMethodRequestPath, serviceName,
                        methodName, replyMethodName, extra, moduleHandle_, json);
        if (sent.failed()) {
            return sent.failure().message();
        }
    }
    log(kLogAlways, kGroupDbg, "%s: Started service proxy request: %s (%s)", name_.c_str(),
        label.c_str(), key.c_str());
    std::lock_guard guard(serviceProxyLock_);
    callsInFlight_.insert_or_assign(std::move(key), std::move(completion));
    fulfilLocked();
    return std::string();
}

void AppModule::fulfilLocked() {
    for (auto reply = receivedReplies_.begin(); reply != receivedReplies_.end(); ++reply) {
        auto call = callsInFlight_.find(reply->first);
        if (call == callsInFlight_.end()) {
            continue;
        }
        ServiceProxyHandler completion = std::move(call->second);
        callsInFlight_.erase(call);
        const std::string key = reply->first;
        const PluginServiceProxyResponse received = std::move(reply->second);
        receivedReplies_.erase(reply);
        if (completion) {
            completion(received);
        }
        log(kLogAlways, kGroupDbg, "%s: Fulfilled service proxy request: %s", name_.c_str(),
            key.c_str());
        return;
    }
}

void AppModule::receiveServiceProxyUuidReply(const PluginServiceProxyResponse& reply) {
    std::lock_guard guard(serviceProxyLock_);
    receivedReplies_.insert_or_assign(reply.uuid, reply);
    fulfilLocked();
}

void AppModule::receiveServiceProxyMethodReply(const PluginServiceProxyResponse& reply) {
    std::lock_guard guard(serviceProxyLock_);
    receivedReplies_.insert_or_assign(joinKey(reply.serviceName, reply.methodName), reply);
    fulfilLocked();
}

void AppModule::receiveServiceProxyAsyncReply(const PluginServiceProxyResponse& reply) {
    const std::string key = joinKey(reply.serviceName, reply.methodName);
    std::lock_guard guard(serviceProxyLock_);
    auto handler = asyncHandlers_.find(key);
    if (handler == asyncHandlers_.end() || !handler->second) {
        log(kLogError, kGroupDbg,
            "%s: Could not find registered handler for async service proxy event %s", name_.c_str(),
            key.c_str());
        return;
    }
    handler->second(reply);
}

void AppModule::setAsyncHandler(std::string_view key, ServiceProxyHandler handler) {
    std::lock_guard guard(serviceProxyLock_);
    asyncHandlers_.insert_or_assign(std::string(key), std::move(handler));
}

std::size_t AppModule::callsInFlightCount() const {
    std::lock_guard guard(serviceProxyLock_);
    return callsInFlight_.size();
}

std::size_t AppModule::parkedReplyCount() const {
    std::lock_guard guard(serviceProxyLock_);
    return receivedReplies_.size();
}

}  // namespace Tarvik
