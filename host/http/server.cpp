#include "host/http/server.h"

#include <httplib.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "binding/host_object.h"
#include "codecs/json.h"
#include "codecs/msgpack.h"
#include "codecs/yaml.h"
#include "host/http/access.h"
#include "host/http/connection_server.h"
#include "host/http/documents_route.h"
#include "host/http/openapi.h"
#include "host/http/page_access.h"

namespace Tarvik::Host {
namespace {

constexpr const char* kInvalidFunction = "Invalid function";  // the dispatcher's 404 text
constexpr const char* kUnsupportedBody = "Unsupported body content type";
// How much of a chunked body past the limit is read and dropped before the
// connection is given up.
constexpr std::size_t kDrainBytes = std::size_t(64) << 20;
// The document's address is built from the origin: a page opened with the
// credentials in its address would otherwise resolve them into the fetch, which
// browsers refuse. The browser then authenticates the fetch from its cache.
constexpr const char* kDocsScript = R"(window.addEventListener("load", function () {
  window.ui = SwaggerUIBundle({
    url: window.location.origin + "/openapi.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    displayOperationId: true,
    validatorUrl: null
  });
});
)";
// The HTTP library compresses the exact types "application/json" and
// "application/javascript" (and all text/ types) for a client that accepts it,
// with brotli at its slowest setting: seconds for the Swagger UI bundle. With a
// charset parameter the answers go out as they are, which costs nothing on
// loopback.
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kScriptType = "application/javascript; charset=utf-8";
// Served from the installed swagger-ui-dist, by name only.
constexpr std::pair<const char*, const char*> kDocsAssets[] = {
    {"swagger-ui.css", "text/css; charset=utf-8"},
    {"swagger-ui-bundle.js", kScriptType},
    {"favicon-32x32.png", "image/png"},
    {"favicon-16x16.png", "image/png"},
};
constexpr const char* kDocsPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'self'";
// The page's files by extension; anything else in its folder is not served.
constexpr std::pair<const char*, const char*> kPageTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", kScriptType},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
};

// Changes ASCII letters alone and does not depend on the locale; other bytes, UTF-8 included, pass
// through as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Lowers the text but not the prefix, so the prefix must be given in lower case or it can never
// match.
bool startsWithFold(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// The position in kNames is the code less one, so the names must stay in the order of the
// QE_METHOD_ constants: "GET" at index 1 gives 2. The comparison is exact, as HTTP method names
// are case-sensitive; "get" ends up as a custom method.
uint32_t methodCode(std::string_view method) {
    static constexpr std::string_view kNames[] = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                                  "PATCH",  "POST", "PUT"};
    for (uint32_t i = 0; i < std::size(kNames); ++i) {
        if (method == kNames[i]) {
            return i + 1;
        }
    }
    return QE_METHOD_CUSTOM;
}

// For the errors the HTTP layer answers by itself, before any handler.
std::string statusText(int status) {
    switch (status) {
        case 400:
            return "Bad request";
        case 404:
            return kInvalidFunction;
        case 405:
            return "Method not allowed";
        case 414:
            return "The request target is too long";
        case 416:
            return "Range not satisfiable";
        case 431:
            return "The request headers are too large";
        case 503:
            return "Service unavailable";
        // A status without a text of its own is still named by number: 418 gives "HTTP status
        // 418".
        default:
            return "HTTP status " + std::to_string(status);
    }
}

std::string messageJson(std::string_view message) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("message");
    // The length is passed along, so the view needs no terminating zero; the writer escapes quotes
    // and control characters.
    writer.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// A host value as the project's JSON writer prints it, through the host-object
// form the plugin itself reads.
bool valueJson(const HostValue& value, std::string& json, std::string& error) {
    // The value takes two steps: into a host object, then from there into a BindingProperty, which
    // writeJson accepts. json is written only on success and error only on failure.
    QeHostObject object{};
    if (!Host::toHostObject(value, object)) {
        error = "Out of memory";
        return false;
    }
    QeHostResult problems{};
    BindingProperty property;
    bool read = Tarvik::fromHostObject(problems, property, object, "<answer>");
    if (!read) {
        // Copied into the caller's string here, before freeHostResult releases problems.
        error = problems.error != nullptr ? problems.error : "Unreadable value";
    }
    Tarvik::freeHostResult(problems);
    // Reached whether or not the reading worked, so the object is released on both paths; the
    // early return above is for an object that was never filled.
    Host::freeHostObject(object);
    if (read) {
        json = writeJson(property);
    }
    return read;
}

// The plugin's answer printed straight from its host-object form, as valueJson prints it.
bool answerJson(const QeHostObject& object, std::string& json) {
    QeHostResult problems{};
    BindingProperty property;
    const bool read = Tarvik::fromHostObject(problems, property, object, "<answer>");
    Tarvik::freeHostResult(problems);
    if (read) {
        json = writeJson(property);
        if (json.empty()) {
            json = "null";
        }
    }
    return read;
}

// A document body read by its content type, as the dispatcher reads a body.
bool readBody(const std::string& contentType, const std::string& body, HostValue& value,
              int& status, std::string& error) {
    // The way back from valueJson: bytes to BindingProperty, to host object, to HostValue. On
    // failure status and error hold what the client is to hear: 415 or 400 from decodeBody, 500
    // when the host object cannot be made, 400 when the import refuses it. On success status is
    // left alone, so a caller must look at the return value first.
    BindingProperty decoded;
    if (!decodeBody(contentType, body, decoded, status, error)) {
        return false;
    }
    QeHostObject object{};
    if (!Tarvik::toHostObject(decoded, object)) {
        status = 500;
        error = "Out of memory";
        return false;
    }
    HostValueImport imported = Host::fromHostObject(object);
    // Released before the result is looked at, so that the failure path needs no cleanup of its
    // own.
    Tarvik::freeHostObject(object);
    if (!imported.ok()) {
        status = 400;
        error = imported.error;
        return false;
    }
    value = std::move(imported.value);
    return true;
}

// A value that cannot be written as JSON turns the whole answer into a 500, whatever status was
// asked for.
HttpAnswer valueAnswer(int status, const HostValue& value) {
    std::string json;
    std::string error;
    if (!valueJson(value, json, error)) {
        return HttpAnswer::error(500, error);
    }
    // An empty text is not a JSON document, so the client is sent null instead.
    return HttpAnswer::json(status, json.empty() ? "null" : std::move(json));
}

// The value of a header sent once, whole; none when it is missing or repeated.
std::optional<std::string> soleHeader(const httplib::Request& request, const char* name) {
    auto found = request.headers.equal_range(name);
    if (found.first == found.second || std::next(found.first) != found.second) {
        return std::nullopt;
    }
    return found.first->second;
}

// 405 with the methods the path does take.
HttpAnswer notAllowed(const HttpExchange& exchange, std::string allowed) {
    HttpAnswer answer =
        HttpAnswer::error(405, "Method not allowed: " + exchange.method + " " + exchange.path);
    answer.headers.emplace_back("Allow", std::move(allowed));
    return answer;
}

bool routeTakes(const std::string& prefix, const std::string& path) {
    return path == prefix ||
           (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            path[prefix.size()] == '/');
}

// ok reports whether the file could be opened. An empty file therefore gives ok with an empty
// string, which is why the flag is separate from the result.
std::string readFile(const std::string& path, bool& ok) {
    std::ifstream file(path, std::ios::binary);
    ok = static_cast<bool>(file);
    return ok ? std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())
              : std::string();
}

// Escapes the characters that could open a tag or an entity: "a<b" becomes "a&lt;b". Quotes stay
// as they are because the title is placed between tags and not inside an attribute.
std::string docsPage(const std::string& title) {
    std::string escaped;
    for (char c : title) {
        switch (c) {
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            default:
                escaped += c;
        }
    }
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           escaped +
           "</title>\n<link rel=\"icon\" type=\"image/png\" href=\"/docs/favicon-32x32.png\">\n"
           "<link rel=\"stylesheet\" href=\"/docs/swagger-ui.css\">\n</head>\n<body>\n"
           "<div id=\"swagger-ui\"></div>\n<script src=\"/docs/swagger-ui-bundle.js\"></script>\n"
           "<script src=\"/docs/qe-docs.js\"></script>\n</body>\n</html>\n";
}

}  // namespace

// The type is matched by its beginning, in either case, so "Application/JSON; charset=utf-8" is
// read as JSON. A missing content type arrives as an empty string, matches nothing and gives 415.
// value is assigned only on success; status and error only on failure.
bool decodeBody(const std::string& contentType, const std::string& body, BindingProperty& value,
                int& status, std::string& error) {
    BindingResult decoded;
    if (startsWithFold(contentType, "application/x-msgpack")) {
        std::size_t stop = 0;
        decoded = readMsgPack(body.data(), body.size(), stop);
        // One MessagePack value must fill the body exactly: if the body has 10 bytes and the value
        // ends at 7, it is refused. The ok() test comes first so that a decoding error is reported
        // as itself further down and not as extra data.
        if (decoded.ok() && stop != body.size()) {
            status = 400;
            error = "Extra MessagePack data found in body";
            return false;
        }
    } else if (startsWithFold(contentType, "application/json") ||
               startsWithFold(contentType, "application/vnd.api+json")) {
        decoded = readJson(body);
    } else if (startsWithFold(contentType, "application/x-yaml")) {
        decoded = readYaml(body);
    } else {
        status = 415;
        error = kUnsupportedBody;
        return false;
    }
    if (decoded.failed()) {
        status = 400;
        error = std::string(decoded.errorMessage());
        return false;
    }
    value = std::move(decoded.value());
    return true;
}

// Error answers share one shape, an object with a single "message" entry, whichever layer they
// come from.
HttpAnswer HttpAnswer::error(int status, std::string_view message) {
    return json(status, messageJson(message));
}

// body must be finished JSON text; it is sent as it stands, neither checked nor escaped.
HttpAnswer HttpAnswer::json(int status, std::string body) {
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = kJsonType;
    answer.body = std::move(body);
    return answer;
}

struct HttpServer::State {
    HttpServerOptions options;
    std::string token;
    uint16_t port = 0;
    HostThread host;
    std::string openApi;
    OpenApiInfo openApiInfo;  // the document is made anew with the staged documents' paths
    // Results whose answers went out, left for the host thread to free: glibc
    // frees a block into the arena of the thread that made it, under that arena's
    // lock, so worker threads freeing the host thread's results would contend with
    // every allocation the host thread makes (measured: a third of the group
    // query's rate at 8 connections).
    std::mutex answeredMutex;
    std::vector<CallResult> answered;
    void releaseAnswered() {
        std::vector<CallResult> done;
        {
            std::lock_guard lock(answeredMutex);
            done.swap(answered);
        }
    }
    // The last document made and the paths it lists: made again only when they change.
    std::mutex openApiMutex;
    uint64_t openApiVersion = 0;  // of the store's paths the served document lists
    // The host's store lives as long as the host thread's core: its paths version is read
    // here without a pass through the host thread, which every cheap request would queue on.
    const std::atomic<uint64_t>* pathsVersion = nullptr;
    std::shared_ptr<const std::string> openApiServed;
    std::string docsPage;
    std::string docsProblem;  // why /docs cannot be served; empty when it can
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> assets;
    std::vector<std::pair<std::string, HostRoute>> hostRoutes;
    std::vector<std::string> hostPaths;    // their OpenAPI path items
    std::vector<std::string> hostSchemas;  // and schema components
    struct Stream {
        std::string path;
        StreamRoute open;
        std::function<void()> close;
    };
    std::vector<Stream> streams;
    PageAccess page;
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> pageFiles;
    std::string pageProblem;  // why / cannot be served; empty when it can
    std::unique_ptr<ConnectionServer> server;
    std::thread listener;

    void loadDocs();
    void loadPage();
    HttpAnswer pageFile(std::string_view name) const;
    HttpAnswer handle(const HttpExchange& exchange);
    HttpAnswer callFunction(const FunctionInfo& function, const HttpExchange& exchange,
                            uint32_t method);
    HttpAnswer document(const HttpExchange& exchange, uint32_t method);
    // The methods the plugin's functions take at target ("GET, HEAD, ..."); empty
    // when no function lives there.
    std::string functionMethods(const std::string& target) const;
};

// Reads the files into memory once, so that no request touches the disk. It is all or nothing: one
// missing file clears the assets and sets docsProblem, which makes handle() answer 503 for /docs.
// The server itself still starts.
void HttpServer::State::loadDocs() {
    const std::string& directory = options.docsDirectory;
    if (directory.empty()) {
        docsProblem = "Swagger UI is not installed: no swagger-ui-dist folder was given";
        return;
    }
    for (const auto& [name, type] : kDocsAssets) {
        bool ok = false;
        std::string bytes = readFile(directory + "/" + name, ok);
        if (!ok) {
            docsProblem = "Swagger UI is not installed: " + directory + "/" + name +
                          " is missing (the build's npm step installs it)";
            assets.clear();
            return;
        }
        assets.emplace(name, std::make_pair(std::string(type), std::move(bytes)));
    }
    assets.emplace("qe-docs.js",
                   std::make_pair(std::string(kScriptType), std::string(kDocsScript)));
}

void HttpServer::State::loadPage() {
    namespace fs = std::filesystem;
    std::error_code failure;
    const fs::path folder(options.pageDirectory);
    if (options.pageDirectory.empty() || !fs::is_directory(folder, failure)) {
        pageProblem =
            "The explorer page is not installed: no page folder" +
            (options.pageDirectory.empty() ? std::string() : " at " + options.pageDirectory);
        return;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        for (const auto& [extension, type] : kPageTypes) {
            const std::string_view suffix = extension;
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                bool ok = false;
                std::string bytes = readFile(entry.path().string(), ok);
                if (ok) {
                    pageFiles.emplace(name, std::make_pair(std::string(type), std::move(bytes)));
                }
            }
        }
    }
    if (pageFiles.find("index.html") == pageFiles.end()) {
        pageProblem = "The explorer page is not installed: " + options.pageDirectory +
                      "/index.html is missing";
        pageFiles.clear();
    }
}

HttpAnswer HttpServer::State::pageFile(std::string_view name) const {
    if (!pageProblem.empty()) {
        return HttpAnswer::error(503, pageProblem);
    }
    auto file = pageFiles.find(name);
    if (file == pageFiles.end()) {
        return HttpAnswer::error(404, kInvalidFunction);
    }
    return HttpAnswer{200,
                      file->second.first,
                      file->second.second,
                      {{"Content-Security-Policy", kPagePolicy}, {"Cache-Control", "no-cache"}}};
}

std::string HttpServer::State::functionMethods(const std::string& target) const {
    static constexpr const char* kNames[] = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                             "PATCH",  "POST", "PUT"};
    std::string allowed;
    const bool get = findFunction(host.description(), QE_METHOD_GET, "", target) != nullptr;
    for (uint32_t method = QE_METHOD_DELETE; method <= QE_METHOD_PUT; ++method) {
        if (findFunction(host.description(), method, "", target) != nullptr ||
            (method == QE_METHOD_HEAD && get)) {
            allowed += (allowed.empty() ? "" : ", ") + std::string(kNames[method - 1]);
        }
    }
    return allowed;
}

HttpAnswer HttpServer::State::handle(const HttpExchange& exchange) {
    const uint32_t method = methodCode(exchange.method);
    const bool reading = method == QE_METHOD_GET || method == QE_METHOD_HEAD;
    // The server's own pages, and the host's namespace past its routes, are no
    // documents: a document stored there could never be read back.
    const bool docs = exchange.path == "/docs" || exchange.path.rfind("/docs/", 0) == 0;
    const bool page = exchange.path == "/" || exchange.path == "/index.html" ||
                      exchange.path.rfind("/explorer/", 0) == 0;
    const bool hostOwn = exchange.path == "/_qe-host" || exchange.path.rfind("/_qe-host/", 0) == 0;
    if (!reading &&
        (exchange.path == "/openapi.json" || docs || page ||
         (hostOwn && !std::any_of(hostRoutes.begin(), hostRoutes.end(), [&](const auto& entry) {
              return routeTakes(entry.first, exchange.path);
          })))) {
        return notAllowed(exchange, "GET, HEAD");
    }
    if (exchange.path == "/openapi.json") {
        // The paths are asked for only when they changed: every reader passes the host thread.
        const uint64_t version = pathsVersion->load(std::memory_order_acquire);
        std::shared_ptr<const std::string> served;
        {
            // Copied out of the lock: the document is large, and every reader waits here.
            std::lock_guard lock(openApiMutex);
            if (version != openApiVersion || !openApiServed) {
                std::vector<std::string> paths;
                uint64_t current = 0;
                host.run([&](CoreHost& core, LoadedModule&) {
                    paths = core.store().paths();
                    current = core.store().pathsVersion();
                });
                OpenApiInfo info = openApiInfo;
                info.hostPaths.push_back(documentsOpenApi(paths));
                openApiServed =
                    std::make_shared<const std::string>(openApiJson(host.description(), info));
                openApiVersion = current;
            }
            served = openApiServed;
        }
        HttpAnswer answer = HttpAnswer::json(200, {});
        answer.sharedBody = std::move(served);
        return answer;
    }
    if (exchange.path == kDocumentsApiPath) {
        return HttpAnswer::json(200, documentsJson(host.run([](CoreHost& core, LoadedModule&) {
                                    return core.store().paths();
                                })));
    }
    if (docs) {
        if (!docsProblem.empty()) {
            return HttpAnswer::error(503, docsProblem);
        }
        std::string_view name = std::string_view(exchange.path).substr(5);
        if (name.empty() || name == "/" || name == "/index.html") {
            HttpAnswer page{200, "text/html; charset=utf-8", docsPage, {}};
            page.headers.emplace_back("Content-Security-Policy", kDocsPolicy);
            return page;
        }
        auto asset = assets.find(name.substr(1));
        if (asset == assets.end()) {
            return HttpAnswer::error(404, kInvalidFunction);
        }
        // Swagger UI's files do not change while the server runs.
        return HttpAnswer{200,
                          asset->second.first,
                          asset->second.second,
                          {{"Cache-Control", "private, max-age=3600"}}};
    }
    if (reading && (exchange.path == "/" || exchange.path == "/index.html")) {
        return pageFile("index.html");
    }
    if (reading && exchange.path.rfind("/explorer/", 0) == 0) {
        return pageFile(std::string_view(exchange.path).substr(10));
    }
    for (const auto& entry : hostRoutes) {
        // Named, not a structured binding: the lambda below captures it.
        const std::string& prefix = entry.first;
        const auto& route = entry.second;
        if (routeTakes(prefix, exchange.path)) {
            return host.run([&](CoreHost& core, LoadedModule& module) {
                return route(exchange, core, module);
            });
        }
    }
    const ApiDescription& api = host.description();
    const FunctionInfo* function = findFunction(api, method, "", exchange.target);
    uint32_t callMethod = method;
    if (function == nullptr && method == QE_METHOD_HEAD) {
        function = findFunction(api, QE_METHOD_GET, "", exchange.target);
        callMethod = QE_METHOD_GET;
    }
    if (function != nullptr) {
        return callFunction(*function, exchange, callMethod);
    }
    // The plugin's own function lives here: it is no other plugin's document.
    std::string allowed = functionMethods(exchange.target);
    if (!allowed.empty()) {
        return notAllowed(exchange, allowed);
    }
    return document(exchange, method);
}

HttpAnswer HttpServer::State::callFunction(const FunctionInfo& function,
                                           const HttpExchange& exchange, uint32_t method) {
    CallRequest call;
    call.method = method;
    call.path = exchange.target;
    call.contentType = exchange.contentType;
    call.body = exchange.body;
    call.writeAnswer = &answerJson;
    for (const auto& [name, value] : exchange.headers) {
        // Header names are case-blind in HTTP; the dispatcher compares them with
        // an argument's name in lower case. The access token stays here.
        std::string key = lower(name);
        if (key != "authorization" && key != "cookie") {
            call.headers.emplace_back(std::move(key), value);
        }
    }
    // The answer's JSON is written on the host thread and the value freed there, and the
    // worker sends a copy of that text: every block the host thread makes is read and freed
    // by it alone (see releaseAnswered; a worker reading the value's blocks cost the host
    // thread a cache miss on each when it freed and reused them).
    std::string jsonError;
    CallResult result = host.run([&](CoreHost&, LoadedModule& module) {
        releaseAnswered();
        CallResult made = module.call(function, call);
        if (!made.streamedBody && !made.value.isNone() && !(made.failed && !made.error.empty()) &&
            made.problem.empty()) {
            std::string json;
            if (valueJson(made.value, json, jsonError)) {
                made.streamedBody = json.empty() ? "null" : std::move(json);
            }
            made.value = HostValue();
        }
        return made;
    });
    if (result.failed && !result.error.empty()) {
        // Status 0: refused before the handler ran, so the request was at fault.
        int status =
            result.status >= 400 && result.status <= 599 ? static_cast<int>(result.status) : 400;
        return HttpAnswer::error(status, result.error);
    }
    if (!result.problem.empty()) {
        return HttpAnswer::error(502, "The plugin's answer is unusable: " + result.problem);
    }
    int status =
        result.status >= 200 && result.status <= 599 ? static_cast<int>(result.status) : 200;
    HttpAnswer answer;
    if (result.streamedBody) {
        answer = HttpAnswer::json(status, *result.streamedBody);
    } else if (!jsonError.empty()) {
        answer = HttpAnswer::error(500, jsonError);
    } else if (result.value.isNone()) {
        answer = HttpAnswer{status == 200 ? 204 : status, "", "", {}};
    } else {
        answer = valueAnswer(status, result.value);
    }
    for (const auto& [name, value] : result.headers) {
        std::string key = lower(name);
        if (key != "content-length" && key != "transfer-encoding" && key != "connection" &&
            key != "content-type") {
            answer.headers.emplace_back(name, value);
        }
    }
    // Freed on the host thread, where it was made (see releaseAnswered).
    {
        std::lock_guard lock(answeredMutex);
        answered.push_back(std::move(result));
    }
    return answer;
}

HttpAnswer HttpServer::State::document(const HttpExchange& exchange, uint32_t method) {
    const std::string path = resourcePath(exchange.target);
    if (method != QE_METHOD_GET && method != QE_METHOD_HEAD && method != QE_METHOD_PUT &&
        method != QE_METHOD_PATCH && method != QE_METHOD_DELETE) {
        return notAllowed(exchange, "DELETE, GET, HEAD, PATCH, PUT");
    }
    HostValue value;
    if (method == QE_METHOD_PUT || method == QE_METHOD_PATCH) {
        int status = 0;
        std::string error;
        if (!exchange.body || exchange.body->find_first_not_of(" \t\r\n") == std::string::npos) {
            return HttpAnswer::error(400, "A document body is required");
        }
        if (!readBody(exchange.contentType, *exchange.body, value, status, error)) {
            return HttpAnswer::error(status, error);
        }
        // A reader may make nothing of a body (a YAML comment, a null): storing
        // that would fire change events for a document nobody sent.
        if (value.isNone()) {
            return HttpAnswer::error(400, "The body holds no document; DELETE removes one");
        }
    }
    switch (method) {
        case QE_METHOD_GET:
        case QE_METHOD_HEAD:
            return host.run([&](CoreHost& core, LoadedModule&) {
                const HostValue* stored = core.store().get(path);
                return stored != nullptr ? valueAnswer(200, *stored)
                                         : HttpAnswer::error(404, "No document at " + path);
            });
        case QE_METHOD_PUT:
            return host.run([&](CoreHost& core, LoadedModule&) {
                bool existed = core.store().get(path) != nullptr;
                core.setResource(path, value);
                return valueAnswer(existed ? 200 : 201, value);
            });
        case QE_METHOD_PATCH:
            return host.run([&](CoreHost& core, LoadedModule&) {
                // Merges the top-level entries of a map into a stored map, as the
                // host's own PATCH does; anything else replaces the document.
                const HostValue* stored = core.store().get(path);
                bool existed = stored != nullptr;
                HostValue merged = value;
                if (stored != nullptr && stored->is(HostValue::Kind::Map) &&
                    value.is(HostValue::Kind::Map)) {
                    merged = *stored;
                    for (const auto& [key, entry] : value.entries()) {
                        merged.set(key, entry);
                    }
                }
                core.setResource(path, merged);
                return valueAnswer(existed ? 200 : 201, merged);
            });
        case QE_METHOD_DELETE:
            return host.run([&](CoreHost& core, LoadedModule&) {
                return core.removeResource(path) ? HttpAnswer{204, "", "", {}}
                                                 : HttpAnswer::error(404, "No document at " + path);
            });
        default:
            return notAllowed(exchange, "DELETE, GET, HEAD, PATCH, PUT");
    }
}

// The state exists from the beginning, so routes can be added and the accessors called before
// start().
HttpServer::HttpServer() : state_(std::make_unique<State>()) {}

// The listener has to be joined first: destroying a std::thread that is still joinable ends the
// process.
HttpServer::~HttpServer() {
    stop();
}

void HttpServer::addStreamRoute(std::string path, StreamRoute open, std::function<void()> close,
                                std::string openApiPaths) {
    state_->streams.push_back({std::move(path), std::move(open), std::move(close)});
    if (!openApiPaths.empty()) {
        state_->hostPaths.push_back(std::move(openApiPaths));
    }
}

// To be called before start(): the path items and schemas go into the OpenAPI text there, and the
// request threads walk hostRoutes without a lock. A route added with empty texts is served all the
// same but does not appear in the document.
void HttpServer::addHostRoute(std::string prefix, HostRoute route, std::string openApiPaths,
                              std::string openApiSchemas) {
    state_->hostRoutes.emplace_back(std::move(prefix), std::move(route));
    if (!openApiPaths.empty()) {
        state_->hostPaths.push_back(std::move(openApiPaths));
    }
    if (!openApiSchemas.empty()) {
        state_->hostSchemas.push_back(std::move(openApiSchemas));
    }
}

bool HttpServer::start(const HttpServerOptions& options, std::string* error) {
    State& s = *state_;
    auto fail = [&](std::string message) {
        stop();
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    if (s.server) {
        return fail("The server is already running");
    }
    s.options = options;
    s.token = options.token.empty() ? newAccessToken() : options.token;
    std::string message;
    if (!s.host.start(options.host, &message)) {
        return fail(message);
    }
    s.pathsVersion = s.host.run(
        [](CoreHost& core, LoadedModule&) { return &core.store().pathsVersionCounter(); });
    if (!s.host.description().problems.empty()) {
        return fail("The plugin's description is unsound: " + s.host.description().problems[0]);
    }
    const std::string title = s.host.shortName() + " (qe-host serve)";
    const QeApiVersion& version = s.host.pluginVersion();
    s.openApiInfo = {title,
                     std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                         std::to_string(version.patch),
                     "The published functions of the plugin, called through the reference core "
                     "host. Other paths hold the staged documents of other plugins (GET, PUT, "
                     "PATCH, DELETE), listed at " +
                         std::string(kDocumentsApiPath) + " and under the tag documents.",
                     kBasicUser,
                     s.hostPaths,
                     s.hostSchemas};
    {
        OpenApiInfo info = s.openApiInfo;
        info.hostPaths.push_back(documentsOpenApi(
            s.host.run([](CoreHost& core, LoadedModule&) { return core.store().paths(); })));
        s.openApi = openApiJson(s.host.description(), info);
    }
    s.docsPage = docsPage(title);
    s.loadDocs();
    s.loadPage();

    s.server = std::make_unique<ConnectionServer>(options.threads);
    ConnectionServer& server = *s.server;
    server.set_payload_max_length(options.maxBodyBytes);
    // Small answers go out at once (no wait for the client's delayed ACK), and
    // a client keeps its connection for more than a handful of requests.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(options.idleSeconds);
    server.set_read_timeout(options.idleSeconds, 0);
    server.set_pre_routing_handler([&s](const httplib::Request& request,
                                        httplib::Response& response) {
        // Runs before the body is read. A refused request's body stays unread,
        // so its connection is closed rather than read on.
        // Credentials are read whole, as received (get_header_value would end
        // one at a NUL); a second header of a kind is refused.
        const std::string cookie = soleHeader(request, "Cookie").value_or("");
        const std::string origin = soleHeader(request, "Origin").value_or("");
        const std::string fetchSite = soleHeader(request, "Sec-Fetch-Site").value_or("");
        const PageAccess::Verdict verdict =
            s.page.check({request.method, request.target, cookie, origin, fetchSite, s.port});
        if (verdict == PageAccess::Verdict::Redeemed) {
            response.status = 303;
            response.set_header("Location", "/");
            response.set_header("Set-Cookie", s.page.setCookie());
            response.set_header("Cache-Control", "no-store");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (verdict == PageAccess::Verdict::Refused) {
            response.status = 403;
            response.set_header("Connection", "close");
            response.set_content(messageJson("The page's session works from its own origin only"),
                                 kJsonType);
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::optional<std::string> authorization = soleHeader(request, "Authorization");
        if (verdict != PageAccess::Verdict::Admitted &&
            (!authorization || !authorized(*authorization, s.token))) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"qe-host\", charset=\"UTF-8\"");
            response.set_header("Connection", "close");
            response.set_content(messageJson("Missing or wrong access token"), kJsonType);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The HTTP library holds a declared length to the body limit, but
        // would read a chunked body whole, however large, for the methods
        // whose bodies are not read chunk by chunk below. A DELETE's body it
        // reads only with a length: its chunks would stay on the connection and
        // be read as requests of their own.
        const bool readsInChunks =
            request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
        if (!readsInChunks &&
            lower(request.get_header_value("Transfer-Encoding")).find("chunked") !=
                std::string::npos) {
            response.status = 411;
            response.set_header("Connection", "close");
            response.set_content(messageJson("A request body needs a Content-Length"), kJsonType);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Nor does it read the body of a GET, HEAD or OPTIONS at all: its bytes would be
        // read as the next request.
        const std::string length = request.get_header_value("Content-Length");
        if ((request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") &&
            length.find_first_not_of('0') != std::string::npos) {
            response.status = 400;
            response.set_header("Connection", "close");
            response.set_content(messageJson("A " + request.method + " request takes no body"),
                                 kJsonType);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler(
        [maxBody = options.maxBodyBytes](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) {
                return;
            }
            std::string text = response.status == 413
                                   ? "The body is larger than " + std::to_string(maxBody) + " bytes"
                                   : statusText(response.status);
            response.set_content(messageJson(text), kJsonType);
        });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
            std::string text = "The host failed";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                text += std::string(": ") + e.what();
            } catch (...) {
            }
            response.status = 500;
            response.set_content(messageJson(text), kJsonType);
        });
    auto exchangeOf = [](const httplib::Request& request) {
        HttpExchange exchange;
        exchange.method = request.method;
        exchange.target = request.target;
        exchange.path = request.target.substr(0, request.target.find('?'));
        exchange.contentType = request.get_header_value("Content-Type");
        for (const auto& [name, value] : request.headers) {
            exchange.headers.emplace_back(name, value);
        }
        return exchange;
    };
    auto respond = [](httplib::Response& response, HttpAnswer answer) {
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            response.set_header(name, value);
        }
        if (answer.sharedBody) {
            std::shared_ptr<const std::string> text = std::move(answer.sharedBody);
            response.set_content_provider(
                text->size(), answer.contentType,
                [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(text->data() + offset, length);
                });
        } else if (!answer.body.empty() || !answer.contentType.empty()) {
            response.set_content(std::move(answer.body), answer.contentType.c_str());
        }
    };
    auto handler = [&s, exchangeOf, respond](const httplib::Request& request,
                                             httplib::Response& response) {
        HttpExchange exchange = exchangeOf(request);
        for (const State::Stream& stream : s.streams) {
            if (request.method == "GET" && exchange.path == stream.path) {
                StreamFeed feed = stream.open(exchange);
                if (!feed) {
                    respond(response, HttpAnswer::error(503, "Too many event streams are open"));
                    return;
                }
                response.set_header("Cache-Control", "no-store");
                // The exact type: the HTTP library compresses other text/ types, holding back
                // events until its compressor's buffer fills.
                response.set_chunked_content_provider(
                    "text/event-stream", [feed](std::size_t, httplib::DataSink& sink) {
                        std::string chunk;
                        if (!feed(chunk)) {
                            sink.done();
                            return true;
                        }
                        return chunk.empty() || sink.write(chunk.data(), chunk.size());
                    });
                return;
            }
        }
        if (request.has_header("Content-Length")) {
            exchange.body = request.body;
        }
        respond(response, s.handle(exchange));
    };
    // Methods that carry bodies read them here, chunk by chunk, so that the
    // limit holds for a chunked body too. Past the limit the rest is read and
    // dropped, up to a bound, so that the client hears the refusal instead of
    // a reset connection.
    const std::size_t maxBody = options.maxBodyBytes;
    const std::size_t drainBound = std::max(maxBody, kDrainBytes);
    auto bodyHandler = [&s, exchangeOf, respond, maxBody, drainBound](
                           const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
        HttpExchange exchange = exchangeOf(request);
        const bool hasBody =
            request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
        if (hasBody) {
            if (request.is_multipart_form_data()) {
                response.set_header("Connection", "close");
                respond(response, HttpAnswer::error(415, kUnsupportedBody));
                return;
            }
            std::string body;
            std::size_t seen = 0;
            bool complete = reader([&](const char* data, std::size_t length) {
                seen += length;
                if (seen > maxBody) {
                    body.clear();
                    return seen <= drainBound;
                }
                body.append(data, length);
                return true;
            });
            if (seen > maxBody || response.status == 413) {
                response.set_header("Connection", "close");
                respond(response, HttpAnswer::error(413, "The body is larger than " +
                                                             std::to_string(maxBody) + " bytes"));
                return;
            }
            if (!complete) {
                response.set_header("Connection", "close");
                respond(response, HttpAnswer::error(400, "The body could not be read"));
                return;
            }
            exchange.body = std::move(body);
        }
        respond(response, s.handle(exchange));
    };
    const std::string any = ".*";
    server.Get(any, handler);
    server.Options(any, handler);
    server.Post(any, bodyHandler);
    server.Put(any, bodyHandler);
    server.Patch(any, bodyHandler);
    server.Delete(any, bodyHandler);

    const int port = server.bindLoopback(options.port);
    if (port <= 0) {
        if (options.port == 0) {
            return fail("Cannot bind a port on 127.0.0.1");
        }
        return fail(ConnectionServer::portInUse(options.port)
                        ? "port " + std::to_string(options.port) + " is in use"
                        : "Cannot bind 127.0.0.1:" + std::to_string(options.port));
    }
    s.port = static_cast<uint16_t>(port);
    s.listener = std::thread([&server] { server.listen_after_bind(); });
    for (int i = 0; i < 500 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!server.is_running()) {
        return fail("The server did not start listening");
    }
    return true;
}

void HttpServer::stop() {
    State& s = *state_;
    for (const State::Stream& stream : s.streams) {
        if (stream.close) {
            stream.close();
        }
    }
    if (s.server) {
        s.server->stop();
    }
    if (s.listener.joinable()) {
        s.listener.join();
    }
    if (s.server) {
        s.server->stopConnections();
    }
    s.server.reset();
    s.host.stop();
}

// 0 until a port has been bound; the last value remains after stop().
uint16_t HttpServer::port() const noexcept {
    return state_->port;
}

// Empty before start() has chosen or made the token.
const std::string& HttpServer::token() const noexcept {
    return state_->token;
}

std::string HttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

HostThread& HttpServer::hostThread() noexcept {
    return state_->host;
}

std::string HttpServer::pageUrl() const {
    return url() + "/?ticket=" + state_->page.ticket();
}

// Built once in start() from the routes known by then, and empty before that.
const std::string& HttpServer::openApi() const noexcept {
    return state_->openApi;
}

}  // namespace Tarvik::Host
