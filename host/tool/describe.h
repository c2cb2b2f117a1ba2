// describe.h — `qe-host describe`: what a plugin tells the core about itself.
//
// Defines: PluginSummary (names, versions and the description of one loaded
// module), describePlugin (loads, enters, starts, reads and shuts the module
// down), and its two renderings: readable text and pretty JSON.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "host/description.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host {

struct PluginSummary {
    std::string libraryPath;
    std::string shortName;
    QeApiVersion pluginVersion{};
    QeApiVersion coreVersion{};
    bool started = false;
    ApiDescription api;
};

// Parses "X.Y.Z" (three decimal numbers, nothing else).
std::optional<QeApiVersion> parseApiVersion(const std::string& text);
std::string versionText(const QeApiVersion& version);

// Runs the module from entry to shutdown; false with a message on failure.
// Log lines the module forwards go to log, when given.
bool describePlugin(const std::string& libraryPath, QeApiVersion coreVersion, std::ostream* log,
                    PluginSummary& summary, std::string& error,
                    const char* entryName = QE_PLUGIN_ENTRY_NAME);

std::string describeText(const PluginSummary& summary);
std::string describeJson(const PluginSummary& summary);

}  // namespace Tarvik::Host
