// serve.h — `qe-host serve`: the loaded plugin over HTTP on loopback until stopped.
//
// Defines: ServeOptions and runServe, the subcommand itself: starts the plugin on
// the host thread and the HTTP server on 127.0.0.1 (host/http/server.h), writes
// the port and access token to the lock file in the working folder and prints
// them, serves until SIGINT or SIGTERM, then stops, shuts the module down and
// removes the lock file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host {

struct ServeOptions {
    std::string pluginPath;
    std::string entryName = QE_PLUGIN_ENTRY_NAME;
    QeApiVersion coreVersion{18, 0, 0};
    uint16_t port = 0;  // 0: a free one
    std::optional<std::string> scenario;
    std::string docsDirectory;
    std::size_t maxBodyBytes = 1 << 20;
    bool verbose = false;  // the plugin's log lines to err
};

// 0 after a clean stop; 2 when the server could not start.
int runServe(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace Tarvik::Host
