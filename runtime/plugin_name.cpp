#include "runtime/plugin_name.h"

#include "diagnostics/format.h"
#include "diagnostics/log.h"

namespace Tarvik {

PluginName GetFullNameFromShortNameAndType(std::string_view shortName, const PluginType& type) {
    std::string_view prefix = "azp-xx-";
    if (type.type == kBackendPluginType) {
        prefix = "azp-be-";
    } else if (type.type == kFrontendPluginType) {
        prefix = "azp-fe-";
    } else {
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
    std::string name;
    bool capitalise = true;
    for (char c : shortName) {
        switch (c) {
            case '!':
            case '+':
            case '-':
            case '.':
            case '/':
            case '_':
                capitalise = true;
                break;
            case '{':
                name += "By";
                capitalise = true;
                break;
            case '}':
                break;
            default:
                name += capitalise && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
                capitalise = false;
                break;
        }
    }
    return name;
}

}  // namespace Tarvik
