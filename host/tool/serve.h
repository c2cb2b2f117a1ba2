// serve.h — `qe-host serve`: the loaded plugin over HTTP on loopback until stopped.
//
// Defines: ServeOptions and runServe, the subcommand itself: starts the plugin on
// the host thread and the HTTP server on 127.0.0.1 (host/http/server.h), writes
// the port and access token to the lock file in the working folder and prints
// them, serves until SIGINT or SIGTERM, then stops, shuts the module down and
// removes the lock file. The host holds the service proxy with the gatekeeper
// simulator behind it, reachable at /_qe-host/v1/gatekeeper (host/http/host_rooms.h).
// Without a scenario file the default world is staged (examples/default-world.yaml, built in),
// and said so; with empty, nothing. With a scenario file, its documents and gatekeeper data are
// staged before the plugin starts and its steps run once before the lock file is written; their
// report is printed, and the state they leave is what is served. A refused file
// starts nothing (exit 2); an expectation that does not hold is reported, and the
// server still starts. The explorer page at / (host/http/explorer_room.h) records the session
// from then on; with a record file, its save button and the stop write it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "host/input_file.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host {

struct ServeOptions {
    std::string pluginPath;
    std::string entryName = QE_PLUGIN_ENTRY_NAME;
    QeApiVersion coreVersion{18, 0, 0};
    uint16_t port = 0;                    // 0: a free one
    std::optional<std::string> scenario;  // none: the default world (default_world.h)
    bool empty = false;                   // no scenario and no default world: a bare host
    std::size_t maxInputBytes = kDefaultMaxInputBytes;  // for the scenario file
    std::string docsDirectory;
    std::string pageDirectory;  // the explorer page at /
    std::string recordFile;     // empty: the session is not saved to a file
    std::size_t maxBodyBytes = 1 << 20;
    bool verbose = false;  // the plugin's log lines to err
    // How deep requests nest inside the plugin's yields (0: each runs to its end first).
    std::size_t maxNesting = 8;
};

// 0 after a clean stop; 2 when the server could not start.
int runServe(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace Tarvik::Host
