// plugin_name.h — how a plugin is named.
//
// Defines: PluginType (type and typeExtra), PluginName (full name, short name, type, typeExtra),
// GetFullNameFromShortNameAndType and typeNamePrefixFor, the CamelCase form of a short name
// that prefixes the names of a module's registered types.
#pragma once

#include <string>
#include <string_view>

namespace Tarvik {

struct PluginType {
    std::string type;
    std::string typeExtra;
};

struct PluginName {
    std::string fullName;
    std::string shortName;
    std::string type;
    std::string typeExtra;
};

inline constexpr std::string_view kBackendPluginType = "backend";
inline constexpr std::string_view kFrontendPluginType = "frontend";

// "azp-be-" + short name for the type "backend", "azp-fe-" for "frontend" (exact bytes), and
// "azp-xx-" for anything else, which is also logged as an error.
PluginName GetFullNameFromShortNameAndType(std::string_view shortName, const PluginType& type);

// The function-naming rule applied to no method and the short name as path: separators
// ("!", "+", "-", ".", "/", "_") vanish and capitalise the next character, "{" becomes "By",
// "}" vanishes. qor-queue-eligibility gives QorQueueEligibility.
std::string typeNamePrefixFor(std::string_view shortName);

}  // namespace Tarvik
