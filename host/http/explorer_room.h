// explorer_room.h — what the eligibility explorer page of `qe-host serve` reads from the host.
//
// Defines: ExplorerRoom, kExplainApiPath and the other paths below. The page itself is static
// (host/http/explorer/, served at /); it changes the world only through the existing routes
// (the documents, /_qe-host/v1/gatekeeper). This room adds, under the qe-host tag:
//   GET  /_qe-host/v1/explain?QUERY      calls a GET function of the plugin (path=..., default
//                                        the v3 eligibility route; the rest of the query goes
//                                        to it) and answers with the answer, the host's
//                                        explanation lines, the backend calls it made and
//                                        whether the self cache answered
//   GET  /_qe-host/v1/world              the staged world the page shows
//   GET  /_qe-host/v1/events             server-sent events: "change" after every document
//                                        change, "gatekeeper" after every change of what the
//                                        simulator knows, whoever made it
//   GET  /_qe-host/v1/recording          the steps recorded since recording began
//   GET  /_qe-host/v1/recording/scenario those steps as a scenario file
//   POST /_qe-host/v1/recording/save     writes that file where `serve --record FILE` said
// Every explained call is recorded as a call step with the answer it got.
//
// Threads: install before the server starts, begin once it serves; the routes and the
// recorder run on the host thread, the event streams on the server's threads.
#pragma once

#include <memory>
#include <string>

#include "host/http/host_rooms.h"
#include "host/http/server.h"

namespace Tarvik::Host {

inline constexpr const char* kExplainApiPath = "/_qe-host/v1/explain";
inline constexpr const char* kWorldApiPath = "/_qe-host/v1/world";
inline constexpr const char* kEventsApiPath = "/_qe-host/v1/events";
inline constexpr const char* kRecordingApiPath = "/_qe-host/v1/recording";

struct ExplorerOptions {
    std::string recordFile;  // where save writes; empty: the page offers a download only
    std::string scenarioName = "Recorded explorer session";
};

class ExplorerRoom {
public:
    ExplorerRoom(HostRooms& rooms, ExplorerOptions options);
    ~ExplorerRoom();
    ExplorerRoom(const ExplorerRoom&) = delete;
    ExplorerRoom& operator=(const ExplorerRoom&) = delete;

    // After rooms.install: hooks the host's document changes and the simulator's, and adds
    // the routes above to server.
    void install(HttpServer& server, HttpServerOptions& options);
    // Takes the starting world of the recording: the state the server serves from now on.
    void begin(HttpServer& server);
    // Writes the recorded scenario to the record file; false with a message when there is
    // none or it cannot be written.
    bool save(HttpServer& server, std::string* error, std::size_t* steps = nullptr);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tarvik::Host
