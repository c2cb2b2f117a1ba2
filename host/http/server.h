// server.h — the reference host's HTTP face on loopback.
//
// Defines: HttpServer (an HTTP server on 127.0.0.1 over one HostThread),
// HttpServerOptions, HttpExchange and HttpAnswer (what a host route sees and
// answers) and HostRoute.
//
// What a request reaches, in this order:
//   /openapi.json            the OpenAPI document of the plugin's functions
//   /docs, /docs/...         Swagger UI over that document
//   /, /explorer/...         the explorer page's files (HttpServerOptions::pageDirectory)
//   a stream route's path    a GET answered as server-sent events, off the host thread
//   a host route's prefix    host-side endpoints added with addHostRoute (the
//                            gatekeeper simulator's: host_rooms.h)
//   a published function     matched by method and path; the query string, the
//                            headers and the body go to its call entry unchanged
//   any other path           the staged documents: GET, PUT, PATCH (merge) and
//                            DELETE change the host's store and fire the resource
//                            events the plugin watches; /_qe-host/v1/documents
//                            lists their paths (documents_route.h)
// Every request carries the access token (see access.h) or the page's session
// cookie (see page_access.h), else 401; bodies past the limit get 413; a read of
// a path with no document gets 404 "No document at PATH", any other request that
// nothing answers 404 "Invalid function", the dispatcher's message, and a method
// the path does not take 405 with Allow. Errors are {"message": ...}.
// Connections are served as connection_server.h says: a waiting one holds no
// worker, a request being answered (an open event stream too) holds one.
//
// States: created -> listening (start) -> stopped (stop, or destruction). The
// server's own threads parse requests and wait; every call into the plugin and
// every document change runs as a job of the one host thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/property.h"
#include "host/http/host_thread.h"

namespace Tarvik::Host {

struct HttpServerOptions {
    HostThreadOptions host;
    uint16_t port = 0;                   // 0: a free port chosen by the system
    std::size_t maxBodyBytes = 1 << 20;  // larger bodies get 413
    std::size_t threads = 72;            // requests served at once; a waiting connection takes none
    // How long an open connection may wait for its next request, and a request
    // for its next bytes, before the connection is closed.
    int idleSeconds = 5;
    std::string docsDirectory;  // swagger-ui-dist; empty or missing: /docs answers 503
    std::string token;          // empty: a new random token
    std::string pageDirectory;  // the explorer page; empty or missing: / answers 503
};

// A request as a host route sees it.
struct HttpExchange {
    std::string method;  // as sent: "GET", ...
    std::string target;  // path and query string, undecoded
    std::string path;    // the target before any "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType;
    std::optional<std::string> body;
};

struct HttpAnswer {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // {"message": message} with the status.
    static HttpAnswer error(int status, std::string_view message);
    static HttpAnswer json(int status, std::string body);
};

// Runs on the host thread; the seam for host-side data (the gatekeeper
// simulator's, a scenario runner's).
using HostRoute = std::function<HttpAnswer(const HttpExchange&, CoreHost&, LoadedModule&)>;

// A stream answered off the host thread (server-sent events): fills chunk with the next
// piece, waiting as long as it likes; false ends the stream. StreamRoute opens one for a
// request, on a server thread; an empty feed answers 503.
using StreamFeed = std::function<bool(std::string& chunk)>;
using StreamRoute = std::function<StreamFeed(const HttpExchange&)>;

// Reads a request body by its content type (JSON, MessagePack, YAML) with the
// project's readers, as the dispatcher reads one; false with the HTTP status
// (400, 415) and the reader's message.
bool decodeBody(const std::string& contentType, const std::string& body, BindingProperty& value,
                int& status, std::string& error);

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Answers every request whose path equals prefix or starts with prefix + "/";
    // openApiPaths (a JSON object of OpenAPI path items) and openApiSchemas (of
    // schema components) describe it in /openapi.json. Before start only.
    void addHostRoute(std::string prefix, HostRoute route, std::string openApiPaths = {},
                      std::string openApiSchemas = {});

    // GET path answers with the feed open returns, as text/event-stream; close ends every
    // feed (the server calls it as it stops, before it waits for its threads). Before start
    // only.
    void addStreamRoute(std::string path, StreamRoute open, std::function<void()> close,
                        std::string openApiPaths = {});

    // Starts the plugin on its host thread, binds 127.0.0.1 and starts serving;
    // false with a message when any step fails (nothing is left running).
    bool start(const HttpServerOptions& options, std::string* error);
    void stop();

    uint16_t port() const noexcept;
    const std::string& token() const noexcept;
    std::string url() const;  // "http://127.0.0.1:PORT"
    // The explorer page's address with its one-time ticket: opens it in a browser, once,
    // without a prompt.
    std::string pageUrl() const;
    HostThread& hostThread() noexcept;
    // The document served at /openapi.json.
    const std::string& openApi() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Tarvik::Host
