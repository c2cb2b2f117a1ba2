// telemetry_room.h — the core's telemetry resource, recorded.
//
// Defines: TelemetryPost (one post: the event name after "/telemetry/v1/events/" and the
// values sent) and TelemetryRoom, which answers every POST under that prefix with success and
// keeps it (a ring of the host's record capacity, record_ring.h). Runs on the host's thread; the
// room must outlive the host's use of its handler.
#pragma once

#include <string>
#include <vector>

#include "host/core_host.h"
#include "host/record_ring.h"

namespace Tarvik::Host {

inline constexpr const char* kTelemetryPrefix = "/telemetry/v1/events/";

struct TelemetryPost {
    std::string name;
    std::vector<ValueEntry> values;
};

class TelemetryRoom {
public:
    explicit TelemetryRoom(CoreHost& host);
    std::vector<TelemetryPost> posts() const { return posts_.all(); }

private:
    RecordRing<TelemetryPost> posts_;
};

}  // namespace Tarvik::Host
