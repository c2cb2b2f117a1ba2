#include "host/http/documents_route.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Tarvik::Host {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void text(Writer& writer, const std::string& value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// {"description": ..., "content": {"application/json": {"schema": {}}}}: any JSON value.
void anyValue(Writer& writer, const char* description) {
    writer.StartObject();
    writer.Key("description");
    writer.String(description);
    writer.Key("content");
    writer.StartObject();
    writer.Key("application/json");
    writer.StartObject();
    writer.Key("schema");
    writer.StartObject();
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
}

void missing(Writer& writer, const std::string& path) {
    writer.Key("404");
    writer.StartObject();
    writer.Key("description");
    text(writer, "No document at " + path);
    writer.EndObject();
}

void operation(Writer& writer, const char* method, const char* summary, const std::string& path) {
    const bool body = std::string(method) == "put" || std::string(method) == "patch";
    writer.Key(method);
    writer.StartObject();
    writer.Key("summary");
    writer.String(summary);
    writer.Key("tags");
    writer.StartArray();
    writer.String("documents");
    writer.EndArray();
    if (body) {
        writer.Key("requestBody");
        writer.StartObject();
        writer.Key("required");
        writer.Bool(true);
        writer.Key("content");
        writer.StartObject();
        for (const char* type :
             {"application/json", "application/x-yaml", "application/x-msgpack"}) {
            writer.Key(type);
            writer.StartObject();
            writer.Key("schema");
            writer.StartObject();
            writer.EndObject();
            writer.EndObject();
        }
        writer.EndObject();
        writer.EndObject();
    }
    writer.Key("responses");
    writer.StartObject();
    if (std::string(method) == "delete") {
        writer.Key("204");
        writer.StartObject();
        writer.Key("description");
        writer.String("Removed; the plugin's watches get a Delete");
        writer.EndObject();
        missing(writer, path);
    } else {
        writer.Key("200");
        anyValue(writer,
                 body ? "The document now; the plugin's watches get the change" : "The document");
        if (!body) {
            missing(writer, path);
        }
    }
    writer.EndObject();
    writer.EndObject();
}

}  // namespace

std::string documentsJson(const std::vector<std::string>& paths) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartArray();
    for (const std::string& path : paths) {
        text(writer, path);
    }
    writer.EndArray();
    return {buffer.GetString(), buffer.GetSize()};
}

std::string documentsOpenApi(const std::vector<std::string>& paths) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key(kDocumentsApiPath);
    writer.StartObject();
    writer.Key("get");
    writer.StartObject();
    writer.Key("operationId");
    writer.String("qeHostGetDocuments");
    writer.Key("summary");
    writer.String("The paths of the staged documents of other plugins, sorted");
    writer.Key("tags");
    writer.StartArray();
    writer.String("qe-host");
    writer.EndArray();
    writer.Key("responses");
    writer.StartObject();
    writer.Key("200");
    writer.StartObject();
    writer.Key("description");
    writer.String("The paths");
    writer.Key("content");
    writer.StartObject();
    writer.Key("application/json");
    writer.StartObject();
    writer.Key("schema");
    writer.StartObject();
    writer.Key("type");
    writer.String("array");
    writer.Key("items");
    writer.StartObject();
    writer.Key("type");
    writer.String("string");
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
    for (const std::string& path : paths) {
        // A path whose braces would read as a template takes no place in the listing.
        if (path.find_first_of("{}") != std::string::npos) {
            continue;
        }
        writer.Key(path.data(), static_cast<rapidjson::SizeType>(path.size()));
        writer.StartObject();
        operation(writer, "get", "A staged document", path);
        operation(writer, "put", "Replace the staged document", path);
        operation(writer, "patch", "Merge a map's entries into the staged document", path);
        operation(writer, "delete", "Remove the staged document", path);
        writer.EndObject();
    }
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace Tarvik::Host
