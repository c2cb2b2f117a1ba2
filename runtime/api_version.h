// api_version.h — the plugin API version and the rule that pairs a plugin with a core.
//
// Defines: ApiVersion (numbers plus prerelease and build texts), kPluginApiVersion (18.0.0),
// apiVersionText, isCompatibleCore, apiVersionFromBoundary, and the formatter argument kind
// that lets formatText print an ApiVersion as its text form ("%1" gives 18.0.0-rc.1+7).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics/format.h"
#include "include/qor_queue_eligibility.h"
#include "runtime/version.h"

namespace Tarvik {

struct ApiVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    std::string prerelease;  //!< empty unless set
    std::string build;       //!< empty unless set
};

// The plugin API this library speaks: the project's version (project() in CMakeLists.txt).
inline constexpr uint32_t kPluginApiMajor = QE_VERSION_MAJOR;
inline constexpr uint32_t kPluginApiMinor = QE_VERSION_MINOR;
inline constexpr uint32_t kPluginApiPatch = QE_VERSION_PATCH;
ApiVersion pluginApiVersion();

// "%1.%2.%3", then "-" and the prerelease text when it is set, then "+" and the build text
// when that is set: 18.0.0-rc.1+7.
std::string apiVersionText(const ApiVersion& version);
// The same into buffer (at most size - 1 characters, NUL-terminated when size > 0); returns
// the length of the whole text, so a result >= size means it was cut.
std::size_t apiVersionText(const ApiVersion& version, char* buffer, std::size_t size) noexcept;

// A core of version `core` can host a plugin of version `plugin` when the majors are equal and
// the core's minor is newer, or equal with a patch at least the plugin's. The texts are not
// compared.
bool isCompatibleCore(const ApiVersion& plugin, const ApiVersion& core) noexcept;

// The numbers of the boundary record, with empty texts.
ApiVersion apiVersionFromBoundary(const QeApiVersion& version);

// The formatter kind of ApiVersion: prints the text form under the placeholder's flags, width
// and precision, like a text argument.
const FormatKind& apiVersionFormatKind() noexcept;
inline FormatArg formatArgOf(const ApiVersion& version) {
    return FormatArg(apiVersionFormatKind(), &version);
}

}  // namespace Tarvik
