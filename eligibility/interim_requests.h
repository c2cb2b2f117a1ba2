// interim_requests.h — a typed GET through the module's core, until the runtime's request
// client is merged into this branch; then every caller moves to it and this file goes.
//
// Defines: typedGet<T>(module, path): the request as the request client sends it (method GET,
// the path, no values, the module's handle as user word), its failures with the client's
// message templates. Streamed answers are refused.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "binding/convert.h"
#include "binding/host_object.h"
#include "diagnostics/maybe.h"
#include "runtime/module.h"

namespace Tarvik::Client::QueueEligibility {

// Interim typed GET until the runtime's request client is merged: no streamed answers.
template <class T>
MaybeType<Failure, T> typedGet(PluginModule& module, const std::string& path) {
    constexpr std::string_view kResult = "<result>";
    QeHostRequest request;
    std::memset(static_cast<void*>(&request), 0, sizeof request);
    request.method = QE_METHOD_GET;
    request.path = path.c_str();
    request.userWord = module.moduleHandle();
    QeHostResponse response;
    std::memset(static_cast<void*>(&response), 0, sizeof response);
    module.hostSendRequest(&response, &request);
    struct Release {
        QeHostResponse& response;
        ~Release() {
            if (response.release != nullptr) {
                response.release(&response);
            }
        }
    } release{response};
    if (response.result.error != nullptr) {
        return Failure::fromTemplate(response.status, "Error response for {method} {url}: {error}",
                                     {"GET", path, response.result.error});
    }
    auto converting = [&](std::string_view error) -> Failure {
        return Failure::fromTemplate(0, "Error converting response for {method} {url}: {error}",
                                     {"GET", path, error});
    };
    if (response.read != nullptr) {
        return converting("Streamed answers are not read yet");
    }
    HostResult errors{};
    BindingProperty value;
    const bool imported = fromHostObject(errors, value, response.result.value, kResult);
    std::string importError = errors.error != nullptr ? errors.error : "";
    freeHostResult(errors);
    if (!imported) {
        return converting(importError);
    }
    T native{};
    BindingResult assigned = assignNative(native, value, kResult, module.typeRegistry());
    if (assigned.failed()) {
        return converting(assigned.errorMessage());
    }
    return native;
}

}  // namespace Tarvik::Client::QueueEligibility
