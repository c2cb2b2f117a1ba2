// documents_route.h — the staged documents as a list, in the API and in its description.
//
// Defines: kDocumentsApiPath, documentsJson (GET /_qe-host/v1/documents: the paths of the
// host's store, sorted, as a JSON array) and documentsOpenApi (the OpenAPI path items of that
// endpoint and of each staged document, self-contained: /openapi.json lists what is staged
// when it is asked for). Pure functions; the caller reads the store on the host thread.
#pragma once

#include <string>
#include <vector>

namespace Tarvik::Host {

inline constexpr const char* kDocumentsApiPath = "/_qe-host/v1/documents";

std::string documentsJson(const std::vector<std::string>& paths);
std::string documentsOpenApi(const std::vector<std::string>& paths);

}  // namespace Tarvik::Host
