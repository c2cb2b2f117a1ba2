// The HTTP server over the test plugin, on a free loopback port, driven by
// cpp-httplib's client: routes, access, limits, documents, load and /docs.
#include "host/http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#if !defined(_WIN32)
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/http/access.h"
#include "host/http/documents_route.h"
#include "host/http/openapi.h"
#include "tests/host/http/http_test_support.h"

namespace Tarvik::Host {
namespace {

// The refusal texts below spell this limit out as 65536 bytes, so a change here has to be made in
// them too.
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr const char* kWorld = "/test-world/v1/value";  // the test plugin watches it

// Each group of three bytes becomes one 24-bit number, read out as four digits of 6 bits. Bytes
// missing from the last group count as zero and their digits become '='. For "a" (97) the chunk is
// 0x610000, its first two digits are 24 and 16, and the result is "YQ==". Empty input gives an
// empty string.
std::string base64(std::string_view bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to an unsigned byte comes first: a char above 127 may be negative, and its sign
        // bits would spill over the rest of the chunk.
        uint32_t chunk = static_cast<uint8_t>(bytes[i]) << 16;
        chunk |= i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0;
        chunk |= i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0;
        // The shift binds tighter than the mask, so this reads (chunk >> 18) & 63.
        out.push_back(kDigits[chunk >> 18 & 63]);
        out.push_back(kDigits[chunk >> 12 & 63]);
        out.push_back(i + 1 < bytes.size() ? kDigits[chunk >> 6 & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kDigits[chunk & 63] : '=');
    }
    return out;
}

// A client connection on the socket level: what it sends goes out as written,
// pipelined or cut short.
class RawConnection {
public:
    explicit RawConnection(uint16_t port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = socket_ != INVALID_SOCKET &&
                     ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() {
        if (socket_ != INVALID_SOCKET) {
#if defined(_WIN32)
            closesocket(socket_);
#else
            ::close(socket_);
#endif
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const {
        return connected_;
    }
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            int n = ::send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // "STATUS BODY" for each of the next count answers, in the order they came; fewer
    // when the connection closes or nothing comes for timeoutSeconds.
    std::vector<std::string> answers(std::size_t count, int timeoutSeconds) {
        std::vector<std::string> found;
        while (found.size() < count) {
            std::size_t end = received_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = received_.substr(0, end);
                std::size_t length = 0;
                std::size_t at = head.find("Content-Length: ");
                if (at != std::string::npos) {
                    length = std::stoul(head.substr(at + 16));
                }
                if (received_.size() >= end + 4 + length) {
                    found.push_back(head.substr(9, 3) + " " + received_.substr(end + 4, length));
                    received_.erase(0, end + 4 + length);
                    continue;
                }
            }
            if (!readable(timeoutSeconds)) {
                break;
            }
            char buffer[4096];
            int n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return found;
    }
    // Whether the server closed the connection (within timeoutSeconds).
    bool closedByServer(int timeoutSeconds) {
        char byte = 0;
        return readable(timeoutSeconds) && ::recv(socket_, &byte, 1, 0) <= 0;
    }

private:
    bool readable(int timeoutSeconds) {
#if defined(_WIN32)
        WSAPOLLFD entry{socket_, POLLIN, 0};
        return WSAPoll(&entry, 1, timeoutSeconds * 1000) > 0;
#else
        pollfd entry{socket_, POLLIN, 0};
        return ::poll(&entry, 1, timeoutSeconds * 1000) > 0;
#endif
    }

#if defined(_WIN32)
    SOCKET socket_ = INVALID_SOCKET;
#else
    int socket_ = -1;
#endif
    bool connected_ = false;
    std::string received_;
};

// One server and one loaded test plugin serve the whole suite. What a test leaves behind, such as
// counted events, jobs run or memory held, is still there for the next one, so the tests compare
// with a value read at their own start instead of with zero.
class HttpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The pointer is set before the probe route is added because the probe's handler captures
        // nothing and reads server_ each time it runs.
        server_ = new HttpServer();
        HttpServerOptions options;
        options.host.pluginPath = QE_TEST_PLUGIN_PATH;
        options.host.entryName = "load_qe_dispatch_test";
        options.maxBodyBytes = kMaxBody;
        options.docsDirectory = QE_SWAGGER_UI_DIR;
        // A host-side endpoint, as the gatekeeper simulator will add its own:
        // it answers whether it ran on the host thread.
        server_->addHostRoute(
            "/qe-host/v1/probe", [](const HttpExchange& exchange, CoreHost&, LoadedModule&) {
                // The handler puts this result in front of its answer, so the "true" in the probe
                // rows of the table below proves that host routes run on the same thread as the
                // plugin's calls.
                bool onHostThread = std::this_thread::get_id() == server_->hostThread().threadId();
                return HttpAnswer::json(200, std::string(onHostThread ? "true" : "false") + " " +
                                                 exchange.method + " " + exchange.target);
            });
        std::string error;
        ASSERT_TRUE(server_->start(options, &error)) << error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Every call makes a separate client, so threads need not share one. Without the token no
    // Authorization header is preset, which leaves the access test free to send its own or none.
    static std::unique_ptr<httplib::Client> client(bool withToken = true) {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        // A server that hangs turns into an empty result after 20 seconds, which the callers
        // report as a failure, so the run does not block forever.
        c->set_read_timeout(20, 0);
        // Small requests go out at once and do not wait for earlier packets to be acknowledged,
        // which would add up over the thousands of calls in the load test.
        c->set_tcp_nodelay(true);
        if (withToken) {
            c->set_bearer_token_auth(server_->token().c_str());
        }
        return c;
    }

    // Turns a table row into the matching client call. The body and its type are passed on only
    // for POST, PUT and PATCH. A method that is not named here ends up as DELETE, so a misspelt
    // one in a table would still send a request.
    static httplib::Result send(httplib::Client& c, const std::string& method,
                                const std::string& target, const std::string& body = "",
                                const std::string& type = "", httplib::Headers headers = {}) {
        if (method == "GET") {
            return c.Get(target.c_str(), headers);
        }
        if (method == "HEAD") {
            return c.Head(target.c_str(), headers);
        }
        if (method == "POST") {
            return c.Post(target, headers, body, type);
        }
        if (method == "PUT") {
            return c.Put(target, headers, body, type);
        }
        if (method == "PATCH") {
            return c.Patch(target, headers, body, type);
        }
        return c.Delete(target.c_str(), headers);
    }

    // Static because GoogleTest makes a new fixture object for each test, while the server has to
    // outlive them all.
    static HttpServer* server_;
};

HttpServer* HttpServerTest::server_ = nullptr;

TEST_F(HttpServerTest, PublishedFunctionsAnswerAtTheirMethodAndPath) {
    struct Case {
        const char* method;
        const char* target;
        std::string body;
        const char* type;
        httplib::Headers headers;
        int status;
        const char* answer;
    };
    const std::string msgpackPoint("\x81\xa1x\x05", 4);
    const std::vector<Case> cases = {
        {"GET",
         "/test/v1/lists?summonerIds=[1,2]&queueIds.0=3",
         "",
         "",
         {},
         200,
         R"({"queueIds":[3],"summonerIds":[1,2]})"},
        {"GET",
         "/test/v1/lists?summonerIds=%5B1%5D&queueIds=%5B%5D",
         "",
         "",
         {},
         200,
         R"({"queueIds":[],"summonerIds":[1]})"},
        {"GET", "/test/v1/items/a%20b?n=4", "", "", {}, 200, R"("a b:4")"},
        {"GET", "/test/v1/files/a/b%2Fc", "", "", {}, 200, R"("a/b/c")"},
        {"GET", "/test/v1/flag?flag", "", "", {}, 200, "true"},
        {"GET",
         "/test/v1/palette?color=Blue&weights.a=2",
         "",
         "",
         {},
         200,
         R"({"color":"Blue","weights":{"a":2}})"},
        {"POST",
         "/test/v1/points",
         R"({"x": 1})",
         "application/json",
         {},
         200,
         R"({"color":"Red","tags":[],"x":2,"y":0})"},
        {"POST",
         "/test/v1/points",
         "x: 5\ntags: [a]\n",
         "application/x-yaml",
         {},
         200,
         R"({"color":"Red","tags":["a"],"x":6,"y":0})"},
        {"POST",
         "/test/v1/points",
         msgpackPoint,
         "application/x-msgpack",
         {},
         200,
         R"({"color":"Red","tags":[],"x":6,"y":0})"},
        {"POST",
         "/test/v1/object",
         R"({"k": [1, "two", null]})",
         "application/json",
         {},
         200,
         R"({"k":[1,"two",null]})"},
        // Header names are case-blind in HTTP; the dispatcher sees them in lower case.
        {"GET", "/test/v1/header", "", "", {{"Token", "t1"}}, 200, R"("t1")"},
        {"GET",
         "/test/v1/details?n=1",
         "",
         "",
         {{"User-Agent", "qe-test"}},
         200,
         R"("GET||/test/v1/details?n=1|qe-test|0|1|1|timed")"},
        {"PUT", "/test/v1/anything?n=21", "", "", {}, 200, "42"},
        {"POST", "/test/v1/nothing?n=1", "", "", {}, 204, ""},
        // Failures carry the dispatcher's or the handler's message and status;
        // a call refused before its handler ran (status 0) is the client's fault.
        {"GET", "/test/v1/fail?message=boom&status=0", "", "", {}, 500, R"({"message":"boom"})"},
        {"GET", "/test/v1/fail?message=gone&status=404", "", "", {}, 404, R"({"message":"gone"})"},
        {"GET", "/test/v1/throws", "", "", {}, 500, R"({"message":"Internal server error"})"},
        {"GET",
         "/test/v1/items/x?zzz=1",
         "",
         "",
         {},
         400,
         R"({"message":"Unknown argument 'zzz' for 'GetTestV1ItemsById'."})"},
        {"GET",
         "/test/v1/numbers?i8=300",
         "",
         "",
         {},
         400,
         R"({"message":"Value 300 for 'i8' of type int8 is out of range"})"},
        {"POST",
         "/test/v1/points",
         "{}",
         "text/plain",
         {},
         400,
         R"({"message":"Unsupported body content type"})"},
        {"POST",
         "/test/v1/points",
         msgpackPoint + '\0',
         "application/x-msgpack",
         {},
         400,
         R"({"message":"Extra MessgePack data found in body"})"},
        {"HEAD", "/test/v1/flag?flag", "", "", {}, 200, ""},
        {"GET", "/qe-host/v1/probe", "", "", {}, 200, "true GET /qe-host/v1/probe"},
        {"DELETE", "/qe-host/v1/probe/a?b", "", "", {}, 200, "true DELETE /qe-host/v1/probe/a?b"},
        {"GET",
         "/qe-host/v1/probes",
         "",
         "",
         {},
         404,
         R"({"message":"No document at /qe-host/v1/probes"})"},
        {"GET", "/nowhere", "", "", {}, 404, R"({"message":"No document at /nowhere"})"},
        {"GET", "/docs/../openapi.json", "", "", {}, 404, R"({"message":"Invalid function"})"},
    };
    auto c = client();
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.method) + " " + test.target);
        auto result = send(*c, test.method, test.target, test.body, test.type, test.headers);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, test.status);
        EXPECT_EQ(result->body, test.answer);
        if (test.status != 204) {
            EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
        }
    }
}

TEST_F(HttpServerTest, EveryRequestNeedsTheToken) {
    const std::string basic = "Basic " + base64(std::string(kBasicUser) + ":" + server_->token());
    const std::string wrongUser = "Basic " + base64("someone:" + server_->token());
    struct Case {
        const char* label;
        std::string authorization;  // empty: none sent
        const char* target;
        int status;
    };
    const std::vector<Case> cases = {
        {"none", "", "/test/v1/flag", 401},
        {"none, API document", "", "/openapi.json", 401},
        {"none, docs", "", "/docs", 401},
        {"none, document", "", "/test-world/v1/value", 401},
        {"wrong bearer", "Bearer " + server_->token().substr(1) + "0", "/test/v1/flag", 401},
        {"token prefix", "Bearer " + server_->token().substr(0, 10), "/test/v1/flag", 401},
        {"basic, wrong user", wrongUser, "/test/v1/flag", 401},
        {"basic, not base64", "Basic %%%%", "/test/v1/flag", 401},
        {"other scheme", "Token " + server_->token(), "/test/v1/flag", 401},
        {"bearer", "Bearer " + server_->token(), "/test/v1/flag", 200},
        {"bearer, scheme in lower case", "bearer " + server_->token(), "/test/v1/flag", 200},
        {"basic", basic, "/test/v1/flag", 200},
        {"basic, API document", basic, "/openapi.json", 200},
    };
    auto c = client(false);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        httplib::Headers headers;
        if (!test.authorization.empty()) {
            headers.emplace("Authorization", test.authorization);
        }
        auto result = c->Get(test.target, headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, test.status);
        if (test.status == 401) {
            EXPECT_EQ(result->body, R"({"message":"Missing or wrong access token"})");
            EXPECT_EQ(result->get_header_value("WWW-Authenticate"),
                      "Basic realm=\"qe-host\", charset=\"UTF-8\"");
        }
    }
    // The whole header value counts, past a NUL or a second header too.
    const std::string token = server_->token();
    const std::string nul("\0", 1);
    const std::string refusedHeads[] = {
        "Authorization: Bearer " + token + nul + "junk\r\n",
        "Authorization: Bearer " + token + nul + "\r\n",
        "Authorization: " + basic + nul + "junk\r\n",
        "Authorization: Bearer " + token + "\r\nAuthorization: Bearer wrong\r\n",
        "Authorization: Bearer wrong\r\nAuthorization: Bearer " + token + "\r\n",
    };
    for (const std::string& head : refusedHeads) {
        RawConnection connection(server_->port());
        ASSERT_TRUE(connection.send("GET /test/v1/flag?flag HTTP/1.1\r\n" + head + "\r\n"));
        EXPECT_EQ(connection.answers(1, 30),
                  std::vector<std::string>{R"(401 {"message":"Missing or wrong access token"})"});
    }
    // The token never reaches the plugin, which might log it.
    auto result = client()->Get("/test/v1/header", {{"Authorization", basic}, {"token", "x"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, R"("x")");
}

TEST_F(HttpServerTest, BodiesPastTheLimitAreRefused) {
    auto c = client();
    // Two brackets and 65534 spaces make exactly 65536 bytes. Spaces inside an array are legal
    // JSON, so the body parses to an empty array however long it is.
    const std::string fits = "[" + std::string(kMaxBody - 2, ' ') + "]";
    auto atLimit = c->Post("/test/v1/object", fits, "application/json");
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->status, 200);
    EXPECT_EQ(atLimit->body, "[]");

    // One trailing space makes 65537 bytes of JSON that is still valid, so size is the only ground
    // for refusing it.
    auto past = c->Post("/test/v1/object", fits + " ", "application/json");
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 413);
    EXPECT_EQ(past->body, R"({"message":"The body is larger than 65536 bytes"})");
    // A chunked body has no length to check beforehand: it is held to the limit
    // as it arrives.
    auto chunks = [](std::size_t total) {
        // The provider runs after this lambda has returned, so it shares ownership of the text
        // instead of referring to a local. The total must be at least 2, because the subtraction
        // is unsigned.
        auto body = std::make_shared<std::string>("[" + std::string(total - 2, ' ') + "]");
        // The client calls this again and again with the number of bytes sent so far. For 65537
        // bytes it writes sixteen pieces of 4096 and one of a single byte, and the next call ends
        // the body. Returning true means carry on; false would cancel the request.
        return [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body->size()) {
                sink.write(body->data() + offset,
                           std::min<std::size_t>(body->size() - offset, 4096));
            } else {
                sink.done();
            }
            return true;
        };
    };
    // The sizes are a small body, the limit itself, one byte past it, and three times the limit,
    // where two thirds are still to come once the limit is passed. The refusal has to reach the
    // client even then.
    for (std::size_t total : {std::size_t(10), kMaxBody, kMaxBody + 1, 3 * kMaxBody}) {
        SCOPED_TRACE("chunked, " + std::to_string(total) + " bytes");
        auto chunked = c->Post("/test/v1/object", chunks(total), "application/json");
        ASSERT_TRUE(chunked);
        EXPECT_EQ(chunked->status, total <= kMaxBody ? 200 : 413);
        EXPECT_EQ(chunked->body, total <= kMaxBody
                                     ? "[]"
                                     : R"({"message":"The body is larger than 65536 bytes"})");
    }
    // The header announces a body that the client never sends. The answer has to be 411 (Length
    // Required), without waiting for chunks.
    auto chunkedGet = c->Get("/test/v1/flag", {{"Transfer-Encoding", "chunked"}});
    ASSERT_TRUE(chunkedGet);
    EXPECT_EQ(chunkedGet->status, 411);
    // Documents too: the limit stands before anything reads the body.
    auto document = c->Put("/test-world/v1/big", fits + " ", "application/json");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 413);
}

TEST_F(HttpServerTest, DocumentChangesReachThePluginsWatches) {
    auto c = client();
    auto world = [&]() {
        auto result = c->Get("/test/v1/world");
        EXPECT_TRUE(result && result->status == 200);
        return result ? result->body : std::string();
    };
    auto events = [&](const std::string& answer) {
        std::size_t at = answer.find("\"events\":");
        return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 9));
    };
    const int before = events(world());
    struct Step {
        const char* method;
        std::string body;
        const char* type;
        int status;
        const char* answer;
        const char* worldValue;  // the value the plugin's watch saw afterwards; null: unchanged
    };
    const std::vector<Step> steps = {
        {"PUT", R"({"level": 1, "name": "a"})", "application/json", 201,
         R"({"level":1,"name":"a"})", R"({"level":1,"name":"a"})"},
        {"GET", "", "", 200, R"({"level":1,"name":"a"})", nullptr},
        {"PATCH", "level: 2\nextra: true\n", "application/x-yaml", 200,
         R"({"extra":true,"level":2,"name":"a"})", R"({"extra":true,"level":2,"name":"a"})"},
        {"PUT", "[1, 2]", "application/json", 200, "[1,2]", "[1,2]"},
        {"PUT", "{", "application/json", 400,
         R"({"message":"Error: Missing a name for object member. at offset 1."})", nullptr},
        {"PUT", "{}", "text/plain", 415, R"({"message":"Unsupported body content type"})", nullptr},
        // An empty or valueless body stores nothing and fires no event.
        {"PUT", "", "application/json", 400, R"({"message":"A document body is required"})",
         nullptr},
        {"PATCH", " \r\n", "application/x-yaml", 400,
         R"({"message":"A document body is required"})", nullptr},
        {"PUT", "", "application/x-msgpack", 400, R"({"message":"A document body is required"})",
         nullptr},
        {"PUT", "null", "application/json", 400,
         R"({"message":"The body holds no document; DELETE removes one"})", nullptr},
        {"PATCH", "# nothing\n", "application/x-yaml", 400,
         R"({"message":"The body holds no document; DELETE removes one"})", nullptr},
        {"PUT", "~", "application/x-yaml", 400,
         R"({"message":"The body holds no document; DELETE removes one"})", nullptr},
        {"PUT", "\xc0", "application/x-msgpack", 400,
         R"({"message":"The body holds no document; DELETE removes one"})", nullptr},
        {"GET", "", "", 200, "[1,2]", nullptr},
        {"DELETE", "", "", 204, "", "null"},
        {"DELETE", "", "", 404, R"({"message":"No document at /test-world/v1/value"})", nullptr},
        {"GET", "", "", 404, R"({"message":"No document at /test-world/v1/value"})", nullptr},
    };
    int changes = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.method) + " " + step.body);
        auto result = send(*c, step.method, kWorld, step.body, step.type);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, step.status);
        EXPECT_EQ(result->body, step.answer);
        if (step.worldValue != nullptr) {
            ++changes;
            EXPECT_EQ(world(), R"({"events":)" + std::to_string(before + changes) + R"(,"value":)" +
                                   step.worldValue + "}");
        }
    }
    EXPECT_EQ(events(world()), before + changes);
    // The store lists what it holds, here and in the API document.
    auto listed = [&] {
        auto paths = c->Get(kDocumentsApiPath);
        return paths && paths->status == 200 ? paths->body : std::string("no answer");
    };
    EXPECT_EQ(listed(), "[]");
    ASSERT_TRUE(c->Put(kWorld, "1", "application/json"));
    EXPECT_EQ(listed(), R"(["/test-world/v1/value"])");
    auto api = c->Get("/openapi.json");
    ASSERT_TRUE(api);
    EXPECT_NE(api->body.find(R"("/test-world/v1/value":{)"), std::string::npos) << api->body;
    Testing::expectValidOpenApi(api->body, "/openapi.json with a staged document");
    auto notListed = c->Delete(kDocumentsApiPath);
    ASSERT_TRUE(notListed);
    EXPECT_EQ(notListed->status, 405);
    ASSERT_TRUE(c->Delete(kWorld));
    EXPECT_EQ(listed(), "[]");
    // The plugin's own function paths are not documents.
    auto refused = c->Put("/test/v1/lists", "{}", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 405);
    EXPECT_EQ(refused->body, R"({"message":"Method not allowed: PUT /test/v1/lists"})");
}

TEST_F(HttpServerTest, TheOpenApiDocumentDescribesEveryReachableFunction) {
    auto result = client()->Get("/openapi.json");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(result->body, server_->openApi());
    Testing::expectValidOpenApi(result->body, "the test plugin's /openapi.json");
    for (const HttpOperation& operation : httpOperations(server_->hostThread().description())) {
        EXPECT_NE(result->body.find("\"operationId\":\"" + operation.operationId + "\""),
                  std::string::npos)
            << operation.operationId;
    }
}

TEST_F(HttpServerTest, ManyClientsAtOnceAreServedOneCallAtATime) {
    using Stats = QeMemoryStats;
    // Reading the counters is itself a job on the host thread, so it does not overlap with a call
    // being served. It also adds one to jobsRun.
    auto stats = [] {
        return server_->hostThread().run(
            [](CoreHost&, LoadedModule& module) { return module.memoryStats(); });
    };
    auto inUse = [](const Stats& s) { return s.bytesAllocated - s.bytesFreed; };
    // Compared along with the bytes, so that a change in the number of live blocks shows even if
    // the byte totals happen to agree.
    auto blocks = [](const Stats& s) { return s.allocationCount - s.freeCount; };
    // Warm the plugin's caches first, so what stays allocated afterwards is a leak.
    for (int i = 0; i < 50; ++i) {
        client()->Get(("/test/v1/items/w" + std::to_string(i) + "?n=" + std::to_string(i)).c_str());
    }
    const Stats before = stats();
    // Read after stats(), whose own job would otherwise be counted as load. For the same reason
    // the second count below is taken before the second stats().
    const std::size_t jobsBefore = server_->hostThread().jobsRun();

    constexpr int kThreads = 8;
    constexpr int kPerThread = 1250;  // 10,000 requests in all
    // Shared by all eight threads, hence atomic. One counts answers with the wrong status or body,
    // the other requests that got no answer.
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto c = client();
            c->set_keep_alive(true);
            for (int i = 0; i < kPerThread; ++i) {
                // The id is unique to the thread and the round: thread 3 in round 7 asks for 3-7
                // with n=7 and must get "3-7:7". An answer delivered to the wrong client therefore
                // counts as wrong.
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                auto result = c->Get(("/test/v1/items/" + id + "?n=" + std::to_string(i)).c_str());
                if (!result) {
                    ++failed;
                } else if (result->status != 200 ||
                           result->body != "\"" + id + ":" + std::to_string(i) + "\"") {
                    ++wrong;
                }
            }
        });
    }
    // The threads refer to the locals above, so they must all have ended before the counters are
    // read or the test returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // Each call ran as one job of the host thread.
    EXPECT_EQ(server_->hostThread().jobsRun() - jobsBefore,
              static_cast<std::size_t>(kThreads * kPerThread));
    const Stats after = stats();
    EXPECT_EQ(inUse(after), inUse(before));
    EXPECT_EQ(blocks(after), blocks(before));
    EXPECT_GT(after.allocationCount, before.allocationCount);  // the load did reach the plugin
}

// A method a path does not take gets 405 and the methods it does, whatever
// answers there: a function, the server's own pages, the host's namespace or the
// documents. Nothing is stored.
TEST_F(HttpServerTest, AMethodAPathDoesNotTakeGets405WithAllow) {
    struct Case {
        const char* method;
        const char* target;
        const char* allow;
    };
    const std::vector<Case> cases = {
        {"POST", "/test/v1/lists", "GET, HEAD"},
        {"PUT", "/test/v1/lists?summonerIds=[1]", "GET, HEAD"},
        {"DELETE", "/test/v1/items/abc", "GET, HEAD"},
        {"GET", "/test/v1/nothing?n=1", "POST"},
        {"PATCH", "/test/v1/object", "POST"},
        {"PUT", "/openapi.json", "GET, HEAD"},
        {"POST", "/openapi.json", "GET, HEAD"},
        {"PUT", "/docs", "GET, HEAD"},
        {"PUT", "/docs/swagger-ui.css", "GET, HEAD"},
        {"DELETE", "/docs/x", "GET, HEAD"},
        {"PUT", "/", "GET, HEAD"},
        {"POST", "/explorer/app.js", "GET, HEAD"},
        {"PUT", "/_qe-host/v1/anything", "GET, HEAD"},
        {"PATCH", "/_qe-host", "GET, HEAD"},
        {"POST", "/test-world/v1/value", "DELETE, GET, HEAD, PATCH, PUT"},
    };
    auto c = client();
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.method) + " " + test.target);
        auto result = send(*c, test.method, test.target, "{}", "application/json");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 405);
        EXPECT_EQ(result->get_header_value("Allow"), test.allow);
        std::string path = test.target;
        path = path.substr(0, path.find('?'));
        EXPECT_EQ(result->body, R"({"message":"Method not allowed: )" + std::string(test.method) +
                                    " " + path + "\"}");
    }
    for (const char* target : {"/openapi.json", "/_qe-host/v1/anything", "/_qe-host"}) {
        auto put = c->Put(target, "[1]", "application/json");
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, 405);
    }
    auto document = c->Get("/_qe-host/v1/anything");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 404);
    auto api = c->Get("/openapi.json");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->body, server_->openApi());
}

// The API's answers are whole: a Range header, well-formed or not, changes none.
TEST_F(HttpServerTest, RangeHeadersAreIgnored) {
    auto c = client();
    ASSERT_TRUE(c->Put("/test-world/v1/ranged", "[1, 2, 3]", "application/json"));
    for (const char* range : {"bytes=0-1", "bytes=2-", "bytes=-1", "bytes=0-0,2-3", "bytes=zz"}) {
        for (const char* target : {"/test/v1/items/abc?n=7", "/test-world/v1/ranged",
                                   "/openapi.json", "/docs/qe-docs.js"}) {
            SCOPED_TRACE(std::string(target) + " " + range);
            auto whole = c->Get(target);
            auto ranged = c->Get(target, {{"Range", range}, {"range", range}});
            ASSERT_TRUE(whole && ranged);
            EXPECT_EQ(ranged->status, 200);
            EXPECT_EQ(ranged->body, whole->body);
            EXPECT_FALSE(ranged->has_header("Content-Range"));
        }
    }
    c->Delete("/test-world/v1/ranged");
}

// Requests sent back to back on one connection are all answered, in order, and
// every document they store stays stored.
TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
    const std::string auth = "Authorization: Bearer " + server_->token() + "\r\n";
    auto put = [&](const std::string& path, const std::string& body) {
        return "PUT " + path + " HTTP/1.1\r\nHost: x\r\n" + auth +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    auto get = [&](const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n";
    };
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    // A large second body: it arrives in more than one read.
    const std::string large = "[" + std::string(20000, ' ') + "2]";
    ASSERT_TRUE(connection.send(put("/test-world/v1/piped-1", "[1]") +
                                put("/test-world/v1/piped-2", large) +
                                get("/test-world/v1/piped-1") + get("/test/v1/flag?flag") + "\r\n" +
                                get("/test-world/v1/piped-2")));
    EXPECT_EQ(connection.answers(5, 30),
              (std::vector<std::string>{"201 [1]", "201 [2]", "200 [1]", "200 true", "200 [2]"}));
    // Sent in pieces, a head split across them, and then closed by the client.
    ASSERT_TRUE(connection.send(get("/test/v1/flag?flag").substr(0, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(connection.send(get("/test/v1/flag?flag").substr(10) +
                                "GET /test/v1/flag?flag HTTP/1.1\r\nConnection: close\r\n" + auth +
                                "\r\n"));
    EXPECT_EQ(connection.answers(2, 30), (std::vector<std::string>{"200 true", "200 true"}));
    EXPECT_TRUE(connection.closedByServer(30));
    // A chunked DELETE: the HTTP library reads no DELETE body without a length, so it is
    // refused and the connection closed, rather than its chunks answered as requests.
    RawConnection deleting(server_->port());
    ASSERT_TRUE(deleting.connected());
    ASSERT_TRUE(deleting.send("DELETE /test-world/v1/piped-1 HTTP/1.1\r\nHost: x\r\n" + auth +
                              "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" +
                              get("/test/v1/flag?flag")));
    EXPECT_EQ(
        deleting.answers(3, 10),
        (std::vector<std::string>{R"(411 {"message":"A request body needs a Content-Length"})"}));
    // Nor does it read any body of a GET: one is refused, and the connection closed.
    RawConnection getting(server_->port());
    ASSERT_TRUE(getting.connected());
    ASSERT_TRUE(getting.send("GET /test/v1/flag?flag HTTP/1.1\r\nHost: x\r\n" + auth +
                             "Content-Length: 2\r\n\r\n{}" + get("/test/v1/flag?flag")));
    EXPECT_EQ(getting.answers(3, 10),
              (std::vector<std::string>{R"(400 {"message":"A GET request takes no body"})"}));
    for (const char* path : {"/test-world/v1/piped-1", "/test-world/v1/piped-2"}) {
        client()->Delete(path);
    }
}

// Connections that wait hold no worker: with many idle or half-sent ones open, and
// the server told to keep them far longer than the client waits, a request is still
// answered.
TEST(HttpServerConnections, WaitingConnectionsDoNotStarveARequest) {
    HttpServer server;
    HttpServerOptions options;
    options.host.pluginPath = QE_TEST_PLUGIN_PATH;
    options.host.entryName = "load_qe_dispatch_test";
    options.idleSeconds = 600;
    std::string error;
    ASSERT_TRUE(server.start(options, &error)) << error;
    const std::string auth = "Authorization: Bearer " + server.token() + "\r\n";
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 64; ++i) {
        auto connection = std::make_unique<RawConnection>(server.port());
        ASSERT_TRUE(connection->connected()) << i;
        switch (i % 4) {
            case 0:  // idle, as a browser leaves one
                break;
            case 1:  // idle after a request
                ASSERT_TRUE(
                    connection->send("GET /test/v1/flag?flag HTTP/1.1\r\n" + auth + "\r\n"));
                ASSERT_EQ(connection->answers(1, 30), std::vector<std::string>{"200 true"});
                break;
            case 2:  // half a head
                ASSERT_TRUE(connection->send("GET /test/v1/flag?flag HTTP/1.1\r\nHost: x"));
                break;
            case 3:  // a head and half its body
                ASSERT_TRUE(connection->send("PUT /test-world/v1/half HTTP/1.1\r\n" + auth +
                                             "Content-Length: 100\r\n\r\n[1,"));
                break;
        }
        waiting.push_back(std::move(connection));
    }
    for (int round = 0; round < 3; ++round) {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(30, 0);
        c.set_bearer_token_auth(server.token().c_str());
        auto result = c.Get("/test/v1/flag?flag");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, "true");
    }
    // The waiting ones are still served once they go on.
    ASSERT_TRUE(waiting[0]->send("GET /test/v1/flag?flag HTTP/1.1\r\n" + auth + "\r\n"));
    EXPECT_EQ(waiting[0]->answers(1, 30), std::vector<std::string>{"200 true"});
    ASSERT_TRUE(waiting[2]->send("\r\n" + auth + "\r\n"));
    EXPECT_EQ(waiting[2]->answers(1, 30), std::vector<std::string>{"200 true"});
    waiting.clear();
    server.stop();
}

TEST_F(HttpServerTest, DocsListEveryFunctionOfTheDescription) {
    // The user name and token travel inside the address, because the page needs Basic
    // authorization like any other request.
    const std::string page =
        Testing::renderedPage("http://" + std::string(kBasicUser) + ":" + server_->token() +
                              "@127.0.0.1:" + std::to_string(server_->port()) + "/docs");
    // A skip inside a helper ends only the helper, so the test has to look for it and leave by
    // itself.
    if (IsSkipped()) {
        return;
    }
    const auto operations = httpOperations(server_->hostThread().description());
    // With an empty list the loop below would check nothing and the test would pass.
    ASSERT_FALSE(operations.empty());
    EXPECT_EQ(page.find("Failed to load API definition"), std::string::npos) << page;
    for (const HttpOperation& operation : operations) {
        // These searches rely on the markup of Swagger UI, which gives the path as an attribute
        // and the operation id as the text of an element.
        EXPECT_NE(page.find("data-path=\"" + operation.path + "\""), std::string::npos)
            << operation.path;
        EXPECT_NE(page.find(">" + operation.operationId + "<"), std::string::npos)
            << operation.operationId;
    }
}

}  // namespace
}  // namespace Tarvik::Host
