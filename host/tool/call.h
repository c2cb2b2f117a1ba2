// call.h — `qe-host call`: one call of a published function of the loaded plugin.
//
// Defines: CallOptions (method, path, body file and content type, headers, plugin, entry,
// core version) and runCall, the subcommand itself: it loads and starts the plugin, finds
// the function whose route matches the method and path, calls it, prints the status and the
// answer as JSON (or the error text) and shuts the module down. Service-proxy calls are answered
// by the gatekeeper simulator. With a scenario file, its documents and gatekeeper data are staged
// before the plugin starts and its steps run (silently) before the call, as serve does.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host/input_file.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host {

struct CallOptions {
    std::string method;  // GET, POST, ..., or any other text as a custom method
    std::string path;    // query string included
    std::optional<std::string> bodyFile;
    std::optional<std::string> scenarioFile;            // a world staged before the call
    std::size_t maxInputBytes = kDefaultMaxInputBytes;  // for the body and scenario files
    std::string contentType;
    std::vector<std::string> headers;  // NAME=VALUE
    std::string pluginPath;
    std::string entryName = QE_PLUGIN_ENTRY_NAME;
    QeApiVersion coreVersion{18, 0, 0};
};

// The method code of a text: the seven names (any case) or QE_METHOD_CUSTOM.
uint32_t methodCodeOf(const std::string& text);

// Prints "status N" and then the answer as pretty JSON, or the error text after "error: ".
// Returns 0 for an answered call, 1 for a failed one, 2 when the call could not be made.
int runCall(const CallOptions& options, std::ostream& out, std::ostream& err);

}  // namespace Tarvik::Host
