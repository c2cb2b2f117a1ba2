#include "host/http/openapi.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

namespace Tarvik::Host {
namespace {

using Json = rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

// Type codes of the registry.
enum : uint32_t {
    // The codes run on without gaps from 1 to kMap = 19, so an entry put in the middle would shift
    // those after it. 0 is left free: openApiJson reads a resultTypeCode of 0 as no result.
    kBool = 1,
    kInt8,
    kUInt8,
    kInt16,
    kUInt16,
    kInt32,
    kUInt32,
    kInt64,
    kUInt64,
    kFloat,
    kDouble,
    kString,
    kObject,
    kBlob,
    kVector,
    kEnum,
    kStruct,
    kCallback,
    kMap,
};

// Added to the schemas before the plugin's types, so a plugin type that maps to the same name does
// not replace it.
constexpr const char* kErrorSchema = "QeHostError";
constexpr const char* kBodyTypes[] = {"application/json", "application/x-msgpack",
                                      "application/x-yaml"};
// The methods an any-method route is listed under.
constexpr const char* kAnyMethods[] = {"get", "put", "post", "delete", "patch"};

// Changes ASCII letters and leaves other bytes as they are, whatever the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The placeholders of a route template in order, and its OpenAPI form.
struct Template {
    // The route with the + and # markers taken out of its placeholders.
    std::string path;
    std::string shape;  // the path with every placeholder written {}: OpenAPI's identity
    std::vector<std::string> names;
    // True when a placeholder's name began with #; httpOperations leaves such routes out.
    bool fragment = false;
};

// Copies the route character by character and rewrites each placeholder. "/a/{+rest}/b" gives path
// "/a/{rest}/b", shape "/a/{}/b" and names {"rest"}.
Template readTemplate(std::string_view route) {
    Template result;
    for (std::size_t i = 0; i < route.size(); ++i) {
        if (route[i] != '{') {
            result.path.push_back(route[i]);
            result.shape.push_back(route[i]);
            continue;
        }
        std::size_t close = route.find('}', i);
        if (close == std::string_view::npos) {
            // Without a closing brace the rest of the route is the name: "/a/{id" becomes
            // "/a/{id}". Setting i to the end below then finishes the loop.
            close = route.size();
        }
        std::string_view name = route.substr(i + 1, close - i - 1);
        // A leading + or # is a marker and not part of the name, so it is dropped before the name
        // is matched with an argument.
        if (!name.empty() && (name.front() == '+' || name.front() == '#')) {
            result.fragment = result.fragment || name.front() == '#';
            name.remove_prefix(1);
        }
        result.path.append("{").append(name).append("}");
        result.shape.append("{}");
        result.names.emplace_back(name);
        i = close;
    }
    return result;
}

// Makes schema values for one document. It keeps references to the description and the allocator,
// so both must outlive it, and its values must not be used after the allocator is gone.
class Builder {
public:
    Builder(const ApiDescription& description, Allocator& allocator)
        : description_(description), allocator_(allocator) {}

    // Copies the characters into the allocator, so the view need not live longer than the call.
    Json text(std::string_view value) {
        return Json(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator_);
    }
    // AddMember takes the value over by move and does not look for an equal key. Callers that
    // could meet a name twice check first.
    void add(Json& object, std::string_view key, Json value) {
        object.AddMember(text(key), value, allocator_);
    }
    void add(Json& object, std::string_view key, std::string_view value) {
        add(object, key, text(value));
    }
    Json object() { return Json(rapidjson::kObjectType); }

    // Containers are described through their elements, anything else by scalarSchema. For a
    // container typeName belongs to the element: kVector with element code kInt32 gives an array
    // whose items are int32 integers.
    Json typeSchema(uint32_t code, uint32_t elementCode, const std::string& typeName) {
        switch (code) {
            case kVector: {
                Json schema = object();
                add(schema, "type", "array");
                add(schema, "items", elementSchema(elementCode, typeName));
                return schema;
            }
            // JSON object keys are strings, so just the value type needs describing.
            case kMap: {
                Json schema = object();
                add(schema, "type", "object");
                add(schema, "additionalProperties", elementSchema(elementCode, typeName));
                return schema;
            }
            default:
                return scalarSchema(code, typeName);
        }
    }

    // The body of a registered type's entry under components/schemas. Fields that are registered
    // types become references, so a type that contains itself does not recurse here. No required
    // list is written, which leaves the properties optional for a reader of the schema.
    Json typeComponent(const TypeInfo& type) {
        Json schema = object();
        if (type.isEnum) {
            add(schema, "type", "string");
            // With no enumerators known the schema stays a plain string; an empty enum list would
            // allow no value at all.
            if (!type.enumerators.empty()) {
                Json names(rapidjson::kArrayType);
                for (const EnumeratorInfo& enumerator : type.enumerators) {
                    names.PushBack(text(enumerator.name), allocator_);
                }
                add(schema, "enum", std::move(names));
            }
        } else {
            add(schema, "type", "object");
            Json properties = object();
            for (const FieldInfo& field : type.fields) {
                Json property = typeSchema(field.typeCode, field.elementTypeCode, field.typeName);
                // OpenAPI 3.0 ignores members beside $ref, so a description there would be lost.
                if (!field.description.empty() && !property.HasMember("$ref")) {
                    add(property, "description", field.description);
                }
                add(properties, field.name, std::move(property));
            }
            add(schema, "properties", std::move(properties));
        }
        if (!type.description.empty()) {
            add(schema, "description", type.description);
        }
        return schema;
    }

    // Uses schemaName just as the component's key does, so the two agree. It does not check that
    // the component exists; scalarSchema does so before calling.
    Json reference(const std::string& typeName) {
        Json schema = object();
        add(schema, "$ref", "#/components/schemas/" + schemaName(typeName));
        return schema;
    }

private:
    Json elementSchema(uint32_t elementCode, const std::string& typeName) {
        // The description names only the innermost registered type: a nested
        // container's elements stay open.
        if (elementCode == kVector || elementCode == kMap) {
            return object();
        }
        return scalarSchema(elementCode, typeName);
    }

    // Both bounds are inclusive. The maximum is unsigned and the minimum signed, so that both ends
    // of each range passed below fit.
    Json integer(const char* format, int64_t minimum, uint64_t maximum) {
        Json schema = object();
        add(schema, "type", "integer");
        if (format != nullptr) {
            add(schema, "format", format);
        }
        add(schema, "minimum", Json(minimum));
        add(schema, "maximum", Json(maximum));
        return schema;
    }

    Json scalarSchema(uint32_t code, const std::string& typeName) {
        Json schema = object();
        switch (code) {
            case kBool:
                add(schema, "type", "boolean");
                return schema;
            // OpenAPI defines int32 and int64 as integer formats, so narrower types use int32 and
            // show their range by the bounds: kInt8 is int32 from -128 to 127.
            case kInt8:
                return integer("int32", INT8_MIN, INT8_MAX);
            case kUInt8:
                return integer("int32", 0, UINT8_MAX);
            case kInt16:
                return integer("int32", INT16_MIN, INT16_MAX);
            case kUInt16:
                return integer("int32", 0, UINT16_MAX);
            case kInt32:
                return integer("int32", INT32_MIN, INT32_MAX);
            // The maximum, 4294967295, is beyond int32's 2147483647, hence int64.
            case kUInt32:
                return integer("int64", 0, UINT32_MAX);
            case kInt64:
                add(schema, "type", "integer");
                add(schema, "format", "int64");
                return schema;
            // No format is given because the upper half of the range does not fit int64; the
            // minimum of 0 says it is unsigned.
            case kUInt64:
                add(schema, "type", "integer");
                add(schema, "minimum", Json(0));
                return schema;
            case kFloat:
            case kDouble:
                add(schema, "type", "number");
                add(schema, "format", code == kFloat ? "float" : "double");
                return schema;
            case kString:
                add(schema, "type", "string");
                return schema;
            // In OpenAPI the format "byte" means base64 text.
            case kBlob:
                add(schema, "type", "string");
                add(schema, "format", "byte");
                return schema;
            case kEnum:
            case kStruct:
                // Registered types alone get a component, so a reference to another name would
                // point nowhere. Such a type falls back to an open string or object.
                if (description_.findType(typeName) != nullptr) {
                    return reference(typeName);
                }
                add(schema, "type", code == kEnum ? "string" : "object");
                return schema;
            default:  // object, callback and unknown codes: any value
                return schema;
        }
    }

    const ApiDescription& description_;
    Allocator& allocator_;
};

// Tells which query and header arguments openApiJson describes as JSON text. kObject counts here
// although typeSchema gives it an open schema.
bool isContainer(uint32_t code) {
    return code == kVector || code == kStruct || code == kObject || code == kMap;
}

}  // namespace

// OpenAPI limits component names to these characters, so each other byte becomes an underscore:
// "Ns::List<int>" gives "Ns__List_int_". Different type names can end up equal, which is why
// openApiJson looks a name up before adding it.
std::string schemaName(const std::string& typeName) {
    std::string name = typeName;
    for (char& c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        if (!plain) {
            c = '_';
        }
    }
    return name.empty() ? "_" : name;
}

// Lists operations in the order of description.functions, and the first to claim a method and
// shape keeps it. The results point into description, which must outlive them unchanged.
std::vector<HttpOperation> httpOperations(const ApiDescription& description) {
    static constexpr const char* kMethods[] = {"",        "delete", "get",  "head",
                                               "options", "patch",  "post", "put"};
    std::vector<HttpOperation> operations;
    // Keyed by shape because OpenAPI treats paths that differ just in placeholder names as the
    // same: after GET "/a/{id}", GET "/a/{name}" is dropped.
    std::set<std::pair<std::string, std::string>> taken;
    for (const FunctionInfo& function : description.functions) {
        const std::string& route = function.path.empty() ? function.name : function.path;
        // The method check comes before kMethods is indexed, whose last entry is "put". A function
        // whose route does not start with a slash has no URL path and is skipped.
        if (route.empty() || route.front() != '/' || function.method > QE_METHOD_PUT) {
            continue;
        }
        Template parsed = readTemplate(route);
        if (parsed.fragment) {
            continue;
        }
        std::vector<std::string> methods;
        if (function.method == QE_METHOD_ANY) {
            methods.assign(std::begin(kAnyMethods), std::end(kAnyMethods));
        } else {
            methods.emplace_back(kMethods[function.method]);
        }
        for (const std::string& method : methods) {
            // The clash is settled per method: an any-method route that follows a GET of the same
            // shape loses "get" and keeps the other four.
            if (!taken.emplace(method, parsed.shape).second) {
                continue;
            }
            std::string id = function.name;
            // Operation ids must be unique in a document, and an any-method function yields
            // several operations, so the method is appended, as in "name_get".
            if (function.method == QE_METHOD_ANY) {
                id.append("_").append(method);
            }
            operations.push_back({&function, method, parsed.path, std::move(id)});
        }
    }
    return operations;
}

namespace {

// Adds the members of each JSON object text to target, where target has no such name.
void addHostObjects(Json& target, const std::vector<std::string>& texts, Allocator& allocator) {
    for (const std::string& text : texts) {
        // Parses into the target's allocator. The members are then copied, so extra stays whole
        // while the loop walks it.
        rapidjson::Document extra(&allocator);
        extra.Parse(text.c_str(), text.size());
        if (extra.HasParseError() || !extra.IsObject()) {
            continue;  // the host's own text: a fault its tests catch
        }
        for (auto& member : extra.GetObject()) {
            // Names are compared at the top level alone: if the plugin already has a path, the
            // host's item for it is skipped whole, including methods the plugin does not list.
            // Among the texts the earlier one wins.
            if (!target.HasMember(member.name)) {
                target.AddMember(Json(member.name, allocator), Json(member.value, allocator),
                                 allocator);
            }
        }
    }
}

}  // namespace

std::string openApiJson(const ApiDescription& description, const OpenApiInfo& info) {
    rapidjson::Document document(rapidjson::kObjectType);
    Allocator& allocator = document.GetAllocator();
    Builder b(description, allocator);

    b.add(document, "openapi", "3.0.3");
    Json infoObject = b.object();
    b.add(infoObject, "title", info.title);
    b.add(infoObject, "version", info.version);
    if (!info.description.empty()) {
        b.add(infoObject, "description", info.description);
    }
    b.add(document, "info", std::move(infoObject));

    // Every request carries the access token, as basic authentication or a bearer token.
    Json security(rapidjson::kArrayType);
    for (const char* scheme : {"basic", "bearer"}) {
        Json requirement = b.object();
        b.add(requirement, scheme, Json(rapidjson::kArrayType));
        security.PushBack(requirement, allocator);
    }
    b.add(document, "security", std::move(security));

    Json paths = b.object();
    std::vector<std::string> tags;
    for (const HttpOperation& operation : httpOperations(description)) {
        const FunctionInfo& function = *operation.function;
        Template parsed = readTemplate(function.path.empty() ? function.name : function.path);

        Json item = b.object();
        b.add(item, "operationId", operation.operationId);
        b.add(item, "summary", function.name);
        if (!function.description.empty() || !function.help.empty()) {
            b.add(item, "description",
                  function.description + (function.help.empty() ? "" : "\n\n" + function.help));
        }
        std::string tag = operation.path.substr(1, operation.path.find('/', 1) - 1);
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
            tags.push_back(tag);
        }
        Json itemTags(rapidjson::kArrayType);
        itemTags.PushBack(b.text(tag), allocator);
        b.add(item, "tags", std::move(itemTags));

        Json parameters(rapidjson::kArrayType);
        std::set<std::string> named;
        for (const std::string& name : parsed.names) {
            if (!named.insert(name).second) {
                continue;
            }
            auto argument = std::find_if(function.arguments.begin(), function.arguments.end(),
                                         [&](const ArgumentInfo& a) { return a.name == name; });
            Json parameter = b.object();
            b.add(parameter, "name", name);
            b.add(parameter, "in", "path");
            b.add(parameter, "required", Json(true));
            if (argument != function.arguments.end()) {
                b.add(parameter, "schema",
                      b.typeSchema(argument->typeCode, argument->elementTypeCode,
                                   argument->typeName));
            } else {
                Json schema = b.object();
                b.add(schema, "type", "string");
                b.add(parameter, "schema", std::move(schema));
            }
            parameters.PushBack(parameter, allocator);
        }
        const ArgumentInfo* body = nullptr;
        std::set<std::string> headers;
        for (const ArgumentInfo& argument : function.arguments) {
            if (argument.name.empty() || named.count(argument.name) != 0) {
                continue;
            }
            const char* where = nullptr;
            std::string name = argument.name;
            switch (argument.location) {
                case QE_LOCATION_ANY:
                case QE_LOCATION_QUERY:
                    where = "query";
                    break;
                case QE_LOCATION_HEADER:
                    // The dispatcher looks a header up by the argument's name in lower case.
                    name = lower(argument.name);
                    if (name == "accept" || name == "content-type" || name == "authorization" ||
                        !headers.insert(name).second) {
                        continue;
                    }
                    where = "header";
                    break;
                case QE_LOCATION_BODY:
                    if (body == nullptr) {
                        body = &argument;
                    }
                    continue;
                default:  // a path argument the template does not name cannot be sent
                    continue;
            }
            Json parameter = b.object();
            b.add(parameter, "name", name);
            b.add(parameter, "in", where);
            if (!argument.description.empty()) {
                b.add(parameter, "description", argument.description);
            }
            b.add(parameter, "required", Json(!argument.optional && argument.typeCode != kBool));
            Json schema =
                b.typeSchema(argument.typeCode, argument.elementTypeCode, argument.typeName);
            if (isContainer(argument.typeCode)) {
                // Sent as JSON text: the dispatcher reads a container argument
                // whose text opens with "[" or "{" as JSON.
                Json content = b.object();
                Json media = b.object();
                b.add(media, "schema", std::move(schema));
                b.add(content, "application/json", std::move(media));
                b.add(parameter, "content", std::move(content));
            } else {
                b.add(parameter, "schema", std::move(schema));
            }
            parameters.PushBack(parameter, allocator);
        }
        if (!parameters.Empty()) {
            b.add(item, "parameters", std::move(parameters));
        }
        if (body != nullptr) {
            Json requestBody = b.object();
            b.add(requestBody, "required", Json(true));
            Json content = b.object();
            for (const char* type : kBodyTypes) {
                Json media = b.object();
                b.add(media, "schema",
                      b.typeSchema(body->typeCode, body->elementTypeCode, body->typeName));
                b.add(content, type, std::move(media));
            }
            b.add(requestBody, "content", std::move(content));
            b.add(item, "requestBody", std::move(requestBody));
        }

        Json responses = b.object();
        if (function.resultTypeCode == 0) {
            Json none = b.object();
            b.add(none, "description", "Done, no answer");
            b.add(responses, "204", std::move(none));
        } else {
            Json answer = b.object();
            b.add(answer, "description", "The answer");
            Json content = b.object();
            Json media = b.object();
            b.add(media, "schema",
                  b.typeSchema(function.resultTypeCode, function.resultElementTypeCode,
                               function.resultTypeName));
            b.add(content, "application/json", std::move(media));
            b.add(answer, "content", std::move(content));
            b.add(responses, "200", std::move(answer));
        }
        for (const char* status : {"401", "default"}) {
            Json failure = b.object();
            b.add(failure, "description",
                  std::string_view(status) == "401" ? "Missing or wrong access token"
                                                    : "The call failed: the dispatcher's or the "
                                                      "handler's message");
            Json content = b.object();
            Json media = b.object();
            b.add(media, "schema", b.reference(kErrorSchema));
            b.add(content, "application/json", std::move(media));
            b.add(failure, "content", std::move(content));
            b.add(responses, status, std::move(failure));
        }
        b.add(item, "responses", std::move(responses));

        Json key = b.text(operation.path);
        auto existing = paths.FindMember(key);
        if (existing == paths.MemberEnd()) {
            Json pathItem = b.object();
            b.add(pathItem, operation.method, std::move(item));
            paths.AddMember(key, pathItem, allocator);
        } else {
            b.add(existing->value, operation.method, std::move(item));
        }
    }
    addHostObjects(paths, info.hostPaths, allocator);
    b.add(document, "paths", std::move(paths));

    Json tagList(rapidjson::kArrayType);
    for (const std::string& tag : tags) {
        Json entry = b.object();
        b.add(entry, "name", tag);
        tagList.PushBack(entry, allocator);
    }
    b.add(document, "tags", std::move(tagList));

    Json components = b.object();
    Json schemas = b.object();
    Json error = b.object();
    b.add(error, "type", "object");
    Json errorProperties = b.object();
    Json message = b.object();
    b.add(message, "type", "string");
    b.add(errorProperties, "message", std::move(message));
    b.add(error, "properties", std::move(errorProperties));
    Json required(rapidjson::kArrayType);
    required.PushBack(b.text("message"), allocator);
    b.add(error, "required", std::move(required));
    b.add(schemas, kErrorSchema, std::move(error));
    for (const TypeInfo& type : description.types) {
        std::string name = schemaName(type.name);
        if (!schemas.HasMember(name.c_str())) {
            b.add(schemas, name, b.typeComponent(type));
        }
    }
    addHostObjects(schemas, info.hostSchemas, allocator);
    b.add(components, "schemas", std::move(schemas));

    Json schemes = b.object();
    Json basic = b.object();
    b.add(basic, "type", "http");
    b.add(basic, "scheme", "basic");
    if (!info.basicUser.empty()) {
        b.add(basic, "description",
              "User name " + info.basicUser + ", the access token as password");
    }
    b.add(schemes, "basic", std::move(basic));
    Json bearer = b.object();
    b.add(bearer, "type", "http");
    b.add(bearer, "scheme", "bearer");
    b.add(bearer, "description", "The access token");
    b.add(schemes, "bearer", std::move(bearer));
    b.add(components, "securitySchemes", std::move(schemes));
    b.add(document, "components", std::move(components));

    // Compact: the document is read by tools, and indentation was half its bytes, which
    // every client reading it pays for.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Tarvik::Host
