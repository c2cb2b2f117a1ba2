// telemetry_room.h — the core's telemetry resource, recorded.
//
// Defines: TelemetryPost (one post: the event name after "/telemetry/v1/events/" and the
// values sent) and TelemetryRoom, which answers every POST under that prefix with success and
// keeps it. Runs on the host's thread; the room must outlive the host's use of its handler.
#pragma once

#include <string>
#include <vector>

#include "host/core_host.h"

namespace Tarvik::Host {

inline constexpr const char* kTelemetryPrefix = "/telemetry/v1/events/";

struct TelemetryPost {
    std::string name;
    std::vector<ValueEntry> values;
};

class TelemetryRoom {
public:
    explicit TelemetryRoom(CoreHost& host);
    const std::vector<TelemetryPost>& posts() const noexcept { return posts_; }

private:
    std::vector<TelemetryPost> posts_;
};

}  // namespace Tarvik::Host
