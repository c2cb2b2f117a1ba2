// openapi.h — the plugin's API description as an OpenAPI 3 document.
//
// Defines: HttpOperation (one published function at one HTTP method and path),
// httpOperations (which functions a client can reach over HTTP, and where),
// OpenApiInfo and openApiJson (the document served at /openapi.json: paths,
// methods, parameters with their locations and schemas, request bodies, response
// schemas from the registered types, enums by name).
//
// What HTTP cannot carry is left out: a route with a fragment placeholder
// ({#name}: clients never send the fragment), a custom method, and a route whose
// template is not a path. A route for any method is listed under GET, PUT, POST,
// DELETE and PATCH. Pure functions of the description; any thread.
#pragma once

#include <string>
#include <vector>

#include "host/description.h"

namespace Tarvik::Host {

struct HttpOperation {
    const FunctionInfo* function = nullptr;
    std::string method;       // lower case: "get", "post", ...
    std::string path;         // the OpenAPI path: {+name} written {name}
    std::string operationId;  // the function's name; with "_" and the method for any-method routes
};

// In description order. A method and path taken by an earlier function are not
// listed again (paths that differ only in their placeholders' names count as
// one): the earlier function is the one the host finds first.
std::vector<HttpOperation> httpOperations(const ApiDescription& description);

struct OpenApiInfo {
    std::string title;
    std::string version;
    std::string description;
    std::string basicUser;  // the user name of HTTP basic authentication
    // The host's own endpoints: each a JSON object of OpenAPI path items (schemas: of
    // schema components), added where no function's path (no type's schema) has the name.
    std::vector<std::string> hostPaths;
    std::vector<std::string> hostSchemas;
};

// The schema component name of a registered type: characters outside
// [A-Za-z0-9._-] become "_".
std::string schemaName(const std::string& typeName);

// A pretty-printed OpenAPI 3.0.3 document.
std::string openApiJson(const ApiDescription& description, const OpenApiInfo& info);

}  // namespace Tarvik::Host
