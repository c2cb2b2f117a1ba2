/*
 * Builds plugin names from a short name: the full name gets a prefix chosen by the plugin's type,
 * and the type-name prefix comes from the route table's function-naming rule.
 */
#include "runtime/plugin_name.h"

#include "diagnostics/format.h"
#include "diagnostics/log.h"
#include "dispatch/route_table.h"

namespace Tarvik {

PluginName GetFullNameFromShortNameAndType(std::string_view shortName, const PluginType& type) {
    std::string_view prefix = "azp-xx-";
    if (type.type == kBackendPluginType) {
        prefix = "azp-be-";
    } else if (type.type == kFrontendPluginType) {
        prefix = "azp-fe-";
    } else {
        // An unknown type is reported but does not fail the call: type "other" with short name
        // "demo" still yields "azp-xx-demo", and the result keeps "other" as its type.
        const std::string line = formatText(
            "GetFullNameFromShortNameAndType(\"%1\", \"%2\") called with an unknown type",
            shortName, type.type);
        log(kLogError, kGroupDbg, "            Plugin Manager| %s", line.c_str());
    }
    PluginName name;
    name.fullName.reserve(prefix.size() + shortName.size());
    name.fullName.append(prefix).append(shortName);
    name.shortName.assign(shortName);
    name.type = type.type;
    name.typeExtra = type.typeExtra;
    return name;
}

std::string typeNamePrefixFor(std::string_view shortName) {
    // The function-naming rule with no method and the short name as path.
    return functionNameFor("", shortName);
}

}  // namespace Tarvik
