/*
 * Loads a plugin into a temporary host, lets it start, copies what it publishes into a
 * PluginSummary and shuts it down again. The two renderers work from that summary alone, so they
 * need no running plugin. They walk the same functions, types, events and problems, but the text
 * form leaves out some details that the JSON form carries, such as help, name spaces and thread
 * safety. The small helpers at the top keep tags, descriptions and type entries uniform across the
 * sections.
 */
#include "host/tool/describe.h"

#include <charconv>
#include <ostream>

#include "codecs/json.h"
#include "host/core_host.h"

namespace Tarvik::Host {
namespace {

// Indexed by log level 0 to 3. Each name is padded to six characters so that the messages line up;
// the sink checks the range before indexing.
const char* kLevelNames[] = {"  OKAY", "  WARN", " ERROR", "ALWAYS"};

// The leading space belongs to the result, so callers can append it unconditionally: tags a and b
// give " [a, b]", no tags give nothing.
std::string tagText(const std::vector<std::string>& tags) {
    if (tags.empty()) {
        return "";
    }
    std::string out = " [";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        out.append(i == 0 ? "" : ", ").append(tags[i]);
    }
    return out + "]";
}

std::string described(const std::string& description) {
    return description.empty() ? "" : " - " + description;
}

// The target is made a collection before the loop, so an empty tag list is still set as a
// collection and not left unset.
void setTags(BindingProperty& target, const std::vector<std::string>& tags) {
    target.makeCollection();
    for (const std::string& tag : tags) {
        target.append().setString(tag);
    }
}

// Writes the separate codes and names for programs next to the combined text that describeText
// also prints, so both outputs name a type alike.
void setType(BindingProperty& target, uint32_t code, uint32_t elementCode,
             const std::string& typeName) {
    target.field("type").setString(typeCodeName(code));
    target.field("elementType").setString(typeCodeName(elementCode));
    target.field("typeName").setString(typeName);
    target.field("text").setString(typeText(code, elementCode, typeName));
}

}  // namespace

std::optional<QeApiVersion> parseApiVersion(const std::string& text) {
    QeApiVersion version{};
    uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
    const char* position = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        if (i != 0) {
            if (position == end || *position != '.') {
                return std::nullopt;
            }
            ++position;
        }
        // from_chars skips no spaces and takes no sign for unsigned types, so " 1" and "+1" are
        // refused. A number above 4294967295 reports out of range and is refused as well, not
        // wrapped.
        auto [next, ec] = std::from_chars(position, end, *parts[i]);
        if (ec != std::errc() || next == position) {
            return std::nullopt;
        }
        position = next;
    }
    if (position != end) {
        return std::nullopt;
    }
    return version;
}

std::string versionText(const QeApiVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

// Returns false only when loading or entering fails, with summary untouched and the reason left to
// the host in error. A plugin whose init reports failure is still described, with started set to
// false. The host lives only for this call, so summary has to keep its own data.
bool describePlugin(const std::string& libraryPath, QeApiVersion coreVersion, std::ostream* log,
                    PluginSummary& summary, std::string& error, const char* entryName) {
    CoreHost host;
    if (log != nullptr) {
        // Set before load so that lines logged from then on reach the stream. The lambda keeps the
        // bare pointer, so log must stay valid until this function returns.
        host.setLogSink([log](const LogLine& line) {
            const char* level =
                line.level >= 0 && line.level <= 3 ? kLevelNames[line.level] : "     ?";
            *log << level << "| " << line.message << "\n";
        });
    }
    if (!host.load(libraryPath, &error, entryName)) {
        return false;
    }
    LoadedModule* module = host.enter(coreVersion, &error);
    if (module == nullptr) {
        return false;
    }
    summary.libraryPath = libraryPath;
    summary.shortName = module->shortName();
    summary.pluginVersion = module->handshake().apiVersion;
    summary.coreVersion = coreVersion;
    summary.started = module->init();
    // Pending work runs before the description is taken, and shutdown comes after it, so the
    // summary shows the plugin in its started state.
    host.runPending();
    summary.api = module->description();
    module->shutdown();
    return true;
}

// Builds the listing in one string, with each section headed by its count. Entries are indented by
// two spaces and their arguments, fields or enumerators by four.
std::string describeText(const PluginSummary& summary) {
    std::string out;
    const ApiDescription& api = summary.api;
    out.append("Plugin ").append(summary.shortName).append("\n");
    out.append("  library:    ").append(summary.libraryPath).append("\n");
    out.append("  plugin API: ").append(versionText(summary.pluginVersion));
    out.append(" (entered as core ").append(versionText(summary.coreVersion)).append(")\n");
    out.append("  started:    ").append(summary.started ? "yes" : "no").append("\n");

    out.append("\nFunctions (").append(std::to_string(api.functions.size())).append(")\n");
    for (const FunctionInfo& function : api.functions) {
        std::string method = methodText(function.method, function.customMethod);
        out.append("  ").append(function.name).append(tagText(function.tags));
        out.append(described(function.description)).append("\n");
        // An empty method text is shown as ANY; describeJson passes the empty string on instead.
        out.append("    ").append(method.empty() ? "ANY" : method).append(" ");
        out.append(function.path).append(" -> ");
        out.append(typeText(function.resultTypeCode, function.resultElementTypeCode,
                            function.resultTypeName));
        // The async note appears only when the function has such a text, but the newline is
        // appended in both cases.
        out.append(function.async.empty() ? "" : " (async " + function.async + ")").append("\n");
        for (const ArgumentInfo& argument : function.arguments) {
            out.append("    ").append(argument.name).append(": ");
            out.append(typeText(argument.typeCode, argument.elementTypeCode, argument.typeName));
            out.append(" (").append(locationName(argument.location));
            out.append(argument.optional ? ", optional)" : ")");
            out.append(described(argument.description)).append("\n");
        }
    }

    out.append("\nTypes (").append(std::to_string(api.types.size())).append(")\n");
    for (const TypeInfo& type : api.types) {
        out.append("  ").append(type.isEnum ? "enum " : "struct ").append(type.name);
        out.append(tagText(type.tags)).append(" size ").append(std::to_string(type.size));
        out.append(described(type.description)).append("\n");
        for (const FieldInfo& field : type.fields) {
            out.append("    ").append(field.name).append(": ");
            out.append(typeText(field.typeCode, field.elementTypeCode, field.typeName));
            // The number after @ is the field's offset within the type, so a field at offset 8
            // ends in " @8" before its description.
            out.append(" @").append(std::to_string(field.offset));
            out.append(described(field.description)).append("\n");
        }
        for (const EnumeratorInfo& enumerator : type.enumerators) {
            out.append("    ").append(enumerator.name).append(" = ");
            out.append(std::to_string(enumerator.number));
            out.append(described(enumerator.description)).append("\n");
        }
    }

    out.append("\nEvents (").append(std::to_string(api.events.size())).append(")\n");
    for (const EventInfo& event : api.events) {
        out.append("  ").append(event.name).append(": ").append(event.payloadTypeName);
        out.append(tagText(event.tags)).append(described(event.description)).append("\n");
    }

    // Unlike the other sections, this one is left out when it has nothing to list, so a plugin
    // without problems shows no heading for it.
    if (!api.problems.empty()) {
        out.append("\nProblems (").append(std::to_string(api.problems.size())).append(")\n");
        for (const std::string& problem : api.problems) {
            out.append("  ").append(problem).append("\n");
        }
    }
    return out;
}

// Builds a property tree and hands it to the JSON writer in one go. Each reference to a child is
// finished with before its parent gets another child, so the code does not rely on references
// surviving growth; keep that order when adding fields.
std::string describeJson(const PluginSummary& summary) {
    const ApiDescription& api = summary.api;
    BindingProperty root;
    root.field("shortName").setString(summary.shortName);
    root.field("library").setString(summary.libraryPath);
    root.field("apiVersion").setString(versionText(summary.pluginVersion));
    root.field("coreVersion").setString(versionText(summary.coreVersion));
    root.field("started").setBool(summary.started);

    // The collection is made before the loop, so the key is set even when the plugin publishes no
    // functions; types, events and problems follow the same pattern.
    BindingProperty& functions = root.field("functions").makeCollection();
    for (const FunctionInfo& function : api.functions) {
        BindingProperty& entry = functions.append();
        entry.field("name").setString(function.name);
        entry.field("nameSpace").setString(function.nameSpace);
        entry.field("method").setString(methodText(function.method, function.customMethod));
        entry.field("path").setString(function.path);
        setType(entry.field("returns"), function.resultTypeCode, function.resultElementTypeCode,
                function.resultTypeName);
        entry.field("description").setString(function.description);
        entry.field("help").setString(function.help);
        entry.field("threadSafe").setBool(function.threadSafe);
        entry.field("async").setString(function.async);
        setTags(entry.field("tags"), function.tags);
        BindingProperty& arguments = entry.field("arguments").makeCollection();
        for (const ArgumentInfo& argument : function.arguments) {
            BindingProperty& a = arguments.append();
            a.field("name").setString(argument.name);
            a.field("description").setString(argument.description);
            // Here "type" is a nested object with the four entries of setType, whereas an event's
            // "type" further down is a plain string.
            setType(a.field("type"), argument.typeCode, argument.elementTypeCode,
                    argument.typeName);
            a.field("optional").setBool(argument.optional);
            a.field("location").setString(locationName(argument.location));
        }
    }

    BindingProperty& types = root.field("types").makeCollection();
    for (const TypeInfo& type : api.types) {
        BindingProperty& entry = types.append();
        entry.field("name").setString(type.name);
        entry.field("kind").setString(type.isEnum ? "enum" : "struct");
        entry.field("nameSpace").setString(type.nameSpace);
        entry.field("size").setUnsigned(type.size);
        entry.field("description").setString(type.description);
        setTags(entry.field("tags"), type.tags);
        // An enum gets "values" and a struct gets "fields", never both, so a reader of the JSON
        // should look at "kind" first.
        if (type.isEnum) {
            BindingProperty& values = entry.field("values").makeCollection();
            for (const EnumeratorInfo& enumerator : type.enumerators) {
                BindingProperty& v = values.append();
                v.field("name").setString(enumerator.name);
                v.field("description").setString(enumerator.description);
                // Enumerator numbers are written as signed so that negative ones survive; sizes
                // and offsets are unsigned.
                v.field("value").setSigned(enumerator.number);
            }
        } else {
            BindingProperty& fields = entry.field("fields").makeCollection();
            for (const FieldInfo& field : type.fields) {
                BindingProperty& f = fields.append();
                f.field("name").setString(field.name);
                f.field("description").setString(field.description);
                f.field("offset").setUnsigned(field.offset);
                setType(f.field("type"), field.typeCode, field.elementTypeCode, field.typeName);
            }
        }
    }

    BindingProperty& events = root.field("events").makeCollection();
    for (const EventInfo& event : api.events) {
        BindingProperty& entry = events.append();
        entry.field("name").setString(event.name);
        entry.field("nameSpace").setString(event.nameSpace);
        entry.field("type").setString(event.payloadTypeName);
        entry.field("description").setString(event.description);
        setTags(entry.field("tags"), event.tags);
    }

    // Present even when empty, so a script can test its length without first checking for the key.
    BindingProperty& problems = root.field("problems").makeCollection();
    for (const std::string& problem : api.problems) {
        problems.append().setString(problem);
    }
    return writeJson(root, nullptr, "\n");
}

}  // namespace Tarvik::Host
