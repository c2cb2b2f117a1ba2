// host_rooms.h — what a served host holds besides the plugin: the login plugin's service
// proxy with the gatekeeper simulator behind it (as `qe-host call` has them), a scenario's
// staged state and steps, and the simulator's data over HTTP.
//
// Defines: kGatekeeperApiPath and HostRooms. The simulator's endpoints, in the fields and
// messages of a scenario file's gatekeeper section (call numbers count from the next call):
//   GET    /_qe-host/v1/gatekeeper          what the simulator knows
//   PUT    /_qe-host/v1/gatekeeper          replaces it with the body's (JSON, MessagePack, YAML)
//   PATCH  /_qe-host/v1/gatekeeper          replaces the sections the body names
//   DELETE /_qe-host/v1/gatekeeper          forgets it all: no penalties, no scripts
//   GET    /_qe-host/v1/gatekeeper/queries  the backend calls the plugin made, oldest first (the
//                                          most recent 1024: kServedRecordCapacity)
//   DELETE /_qe-host/v1/gatekeeper/queries  forgets them
// Plugins name their resources after themselves ("/qor-..."), never with a leading
// underscore: the host's own paths, under "/_qe-host", take no function's or document's place.
//
// Threads: install before the server starts; the rooms are made, used and destroyed on the
// host thread.
#pragma once

#include <functional>
#include <memory>

#include "host/http/server.h"
#include "host/scenario/runner.h"
#include "host/scenario/scenario.h"

namespace Tarvik::Host {

inline constexpr const char* kGatekeeperApiPath = "/_qe-host/v1/gatekeeper";

class HostRooms {
public:
    // scenario (may be null): its documents and gatekeeper data are staged before the plugin
    // is entered.
    explicit HostRooms(std::shared_ptr<const Scenario::ScenarioRecord> scenario = nullptr);
    ~HostRooms();
    HostRooms(const HostRooms&) = delete;
    HostRooms& operator=(const HostRooms&) = delete;

    // Sets options.host.prepare and release, and adds the gatekeeper endpoints to server.
    void install(HttpServer& server, HttpServerOptions& options);
    // Runs the scenario's steps once on the running server's host thread; their changes and
    // the scripts they used stay. An empty report without a scenario.
    Scenario::RunReport runSteps(HttpServer& server);

    // For other rooms of the served host, on the host thread: the gatekeeper link (null before
    // the plugin is prepared and after release), the scenario (may be null), and a hook called
    // after each request that changed what the simulator knows (set before install).
    Scenario::GatekeeperLink* gatekeeperLink() const noexcept;
    const Scenario::ScenarioRecord* scenario() const noexcept;
    void onGatekeeperChange(std::function<void()> hook);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tarvik::Host
