#include "host/telemetry_room.h"

#include <string_view>

namespace Tarvik::Host {

TelemetryRoom::TelemetryRoom(CoreHost& host) : posts_(host.recordCapacity()) {
    host.onRequestPrefix(kTelemetryPrefix, [this](const Request& request) {
        if (request.method != QE_METHOD_POST) {
            return Answer::failure("Method not allowed: " + request.methodText(), 405);
        }
        std::string path = resourcePath(request.path);
        posts_.push({path.substr(std::string_view(kTelemetryPrefix).size()), request.values});
        return Answer::ok({}, 201);
    });
}

}  // namespace Tarvik::Host
