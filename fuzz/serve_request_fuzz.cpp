// The bytes of one connection to `qe-host serve`'s HTTP server: request lines, headers, the
// access token, bodies (with a length or chunked), several requests pipelined, and raw bytes.
// The server is the real one (the built plugin on its host thread, the gatekeeper room), on a
// loopback port: cpp-httplib parses requests only from sockets its server side accepted (its
// Stream-taking entry is protected, and HttpServer keeps its servers private), so each input
// opens one TCP connection to it. Checked, per group of requests written before their answers
// are read:
//   - every well-framed request gets exactly one answer, in order (none after a
//     "Connection: close"); a raw tail ends the connection (the client shuts its side) and
//     whatever the server makes of it is answered; every answer is a whole HTTP/1.1 message
//     with a status the README or the server's own error texts name;
//   - a group in which no request carries the right token runs no job on the host thread
//     (no plugin call, no document or gatekeeper change) and leaves the store as it was, and
//     its well-framed requests are answered 401 or refused by the HTTP layer (400);
//   - the store changes only in a group with an authorised PUT, PATCH or DELETE answered 2xx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/access.h"
#include "host/http/host_rooms.h"
#include "host/http/server.h"

namespace {

using namespace Tarvik::Host;

constexpr const char* kToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The statuses the README and the server's own error texts (statusText) name.
const std::set<int> kDocumentedStatuses = {200, 201, 204, 400, 401, 404, 405, 411,
                                           413, 414, 415, 416, 431, 500, 502, 503};

// The bytes of the group being checked, for the report.
std::string gWire;

void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_serve_request: %s\n--- sent:\n%s\n", what.c_str(), gWire.c_str());
    std::abort();
}

struct Server {
    HttpServer http;
    HostRooms rooms;
};
Server* gServer = nullptr;

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const noexcept { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string text() {
        const std::size_t length = byte();
        std::string out;
        while (out.size() < length && more()) {
            out.push_back(static_cast<char>(byte()));
        }
        return out;
    }
    std::string pick(std::initializer_list<const char*> texts) {
        const uint8_t choice = byte();
        return choice < texts.size() ? std::string(*(texts.begin() + choice)) : text();
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Without line breaks: a header value or target that stays one line.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            c = ' ';
        }
    }
    return text;
}

std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size())
            n |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            n |= static_cast<uint8_t>(in[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

struct Built {
    std::string bytes;
    std::string method;
    bool framed = true;       // one request as the grammar has it
    bool authorised = false;  // the first Authorization header carries the token
};

// The methods the HTTP library parses; it refuses any other with 400 and closes the
// connection without saying so.
bool knownMethod(std::string_view method) {
    for (std::string_view known :
         {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"}) {
        if (method == known) {
            return true;
        }
    }
    return false;
}

Built request(Input& in) {
    Built b;
    const uint8_t shape = in.byte();
    b.method = in.pick({"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"});
    std::string target =
        in.pick({"/qor-queue-eligibility/v3/eligibility", "/qor-queue-eligibility/v1/eligibility",
                 "/qor-queue-eligibility/v2/eligibility", "/qor-queue-eligibility/v3/custom",
                 "/qor-queue-eligibility/v1/initial-configuration-complete",
                 "/qor-summoner/v1/summoners/1001", "/qor-game-queues/v1/queues",
                 "/qor-platform-config/v1/namespaces/MoxLobby/"
                 "QueueEligibilityGateKeeperEnabled",
                 "/_qe-host/v1/gatekeeper", "/_qe-host/v1/gatekeeper/queries", "/openapi.json",
                 "/docs", "/x"});
    if (shape & 1) {
        target += "?" + in.text();
    }
    const bool rawLine = (shape & 0x80) != 0;
    if (rawLine) {
        b.framed = false;
    } else {
        target = oneLine(target);
        if (target.empty() || target[0] != '/' || target.find(' ') != std::string::npos ||
            b.method.empty() || !knownMethod(b.method)) {
            b.framed = false;
        }
    }
    const std::string version =
        (shape & 2) ? in.pick({"HTTP/1.1", "HTTP/1.0", "HTTP/2"}) : "HTTP/1.1";
    if (version != "HTTP/1.1") {
        b.framed = false;  // 1.0 and others may close after one answer
    }
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Host", "127.0.0.1");
    std::optional<std::string> authorization;
    switch (in.byte() % 8) {
        case 0:
            break;
        case 1:
            authorization = std::string("Bearer ") + kToken;
            break;
        case 2:
            authorization = "Basic " + base64(std::string(kBasicUser) + ":" + kToken);
            break;
        case 3:
            authorization = "Bearer " + in.text();
            break;
        case 4:
            authorization = std::string("bEaReR ") + kToken;
            break;
        case 5:
            authorization = "Basic " + base64(in.text());
            break;
        case 6:
            authorization = in.text();
            break;
        default:
            authorization = std::string("Bearer ") + kToken + in.text();
    }
    if (authorization) {
        if (!rawLine) {
            authorization = oneLine(*authorization);
        }
        headers.emplace_back("Authorization", *authorization);
    }
    std::optional<std::string> body;
    bool chunked = false;
    const uint8_t bodyShape = in.byte();
    if (bodyShape & 1) {
        headers.emplace_back("Content-Type", in.pick({"application/json", "application/x-msgpack",
                                                      "application/x-yaml", "text/plain",
                                                      "multipart/form-data; boundary=x"}));
        body = in.text();
        chunked = (bodyShape & 2) != 0;
        if (chunked) {
            headers.emplace_back("Transfer-Encoding", "chunked");
        } else if (bodyShape & 4) {
            headers.emplace_back("Content-Length", in.text());  // any text: framing unknown
            b.framed = false;
        } else {
            headers.emplace_back("Content-Length", std::to_string(body->size()));
        }
    }
    if (bodyShape & 8) {  // a second Authorization header makes the request unauthorised
        headers.emplace_back(oneLine(in.pick({"Connection", "Range", "Expect", "Accept-Encoding",
                                              "summonerids", "Authorization"})),
                             oneLine(in.text()));
    }
    if (bodyShape & 16) {  // a header line of any bytes
        headers.emplace_back(in.text(), in.text());
        b.framed = false;
    }
    for (const auto& [name, value] : headers) {
        if (name.empty() || name.find_first_of(" :\r\n\t") != std::string::npos) {
            b.framed = false;
        }
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // 100-continue and close change the exchange: their answers are counted as a raw
        // tail's are.
        if (lower == "expect" || lower == "connection") {
            b.framed = false;
        }
    }
    // The credential as the server reads it: the Authorization header, if it is sent once
    // (the HTTP library drops a header line without a value), without the white space
    // around its value.
    std::vector<std::string_view> credentials;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string_view v = value;
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
            v.remove_prefix(1);
        }
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
            v.remove_suffix(1);
        }
        if (lower == "authorization" && !v.empty()) {
            credentials.push_back(v);
        }
    }
    b.authorised = credentials.size() == 1 && authorized(credentials.front(), kToken);
    b.bytes = b.method + " " + target + " " + version + "\r\n";
    for (const auto& [name, value] : headers) {
        b.bytes += name + ": " + value + "\r\n";
    }
    b.bytes += "\r\n";
    if (body) {
        if (chunked) {
            const uint8_t cuts = in.byte();
            std::size_t at = 0;
            while (at < body->size()) {
                const std::size_t n = std::min<std::size_t>(body->size() - at, 1 + cuts % 17);
                char size[20];
                std::snprintf(size, sizeof size, "%zx", n);
                b.bytes += std::string(size) + "\r\n" + body->substr(at, n) + "\r\n";
                at += n;
            }
            if (cuts & 0x80) {
                b.bytes += in.text();  // a broken end
                b.framed = false;
            } else {
                b.bytes += "0\r\n\r\n";
            }
        } else {
            b.bytes += *body;
        }
    }
    return b;
}

// ---------------------------------------------------------------------------
// The client side of the connection

class Connection {
public:
    Connection() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(gServer->http.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            fail("cannot connect to the server");
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { ::close(fd_); }

    // False when the server has closed its side.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void endWrites() { ::shutdown(fd_, SHUT_WR); }

    // One answer; nullopt at the end of the stream (or when nothing comes for a while).
    struct Answer {
        int status = 0;
        bool closes = false;
    };
    std::optional<Answer> answer(bool head) {
        std::string line;
        if (!readLine(line)) {
            return std::nullopt;
        }
        if (line.size() < 12 || line.compare(0, 9, "HTTP/1.1 ") != 0) {
            if (lenient_) {
                // After a raw tail the reader cannot know how the server framed its answer
                // (a refused HEAD, say): the answers counted so far stand.
                return std::nullopt;
            }
            fail("not a status line: " + line);
        }
        Answer a;
        a.status = std::atoi(line.c_str() + 9);
        std::optional<std::size_t> length;
        bool chunked = false;
        for (;;) {
            if (!readLine(line)) {
                if (cutShort()) {
                    return std::nullopt;
                }
                fail("an answer's headers end early");
            }
            if (line.empty()) {
                break;
            }
            const std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            if (name == "content-length") {
                length = std::strtoull(value.c_str(), nullptr, 10);
            } else if (name == "transfer-encoding") {
                chunked = value.find("chunked") != std::string::npos;
            } else if (name == "connection") {
                a.closes = value.find("close") != std::string::npos;
            }
        }
        if (head || a.status == 204 || a.status == 304 || a.status < 200) {
            return a;
        }
        if (chunked) {
            for (;;) {
                if (!readLine(line)) {
                    if (cutShort()) {
                        return std::nullopt;
                    }
                    fail("a chunked answer ends early");
                }
                const std::size_t n = std::strtoull(line.c_str(), nullptr, 16);
                std::string skip;
                if (!readBytes(n + 2, skip)) {
                    if (cutShort()) {
                        return std::nullopt;
                    }
                    fail("a chunk ends early");
                }
                if (n == 0) {
                    break;
                }
            }
        } else if (length) {
            std::string skip;
            if (!readBytes(*length, skip)) {
                if (cutShort()) {
                    return std::nullopt;
                }
                fail(std::string("an answer's body ends early: ") +
                     (timedOut_ ? "nothing came for 10 s" : "the server closed"));
            }
        } else if (!lenient_) {
            fail("an answer without a length");
        }
        return a;
    }

private:
    // A raw tail's answer still on its way when the short wait ran out.
    bool cutShort() const { return lenient_ || (timedOut_ && waitMs_ < 10000); }
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs_) <= 0) {
            timedOut_ = true;
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    bool readLine(std::string& line) {
        for (;;) {
            const std::size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            if (!fill()) {
                return false;
            }
        }
    }
    bool readBytes(std::size_t n, std::string& out) {
        while (buffer_.size() < n) {
            if (!fill()) {
                return false;
            }
        }
        out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return true;
    }

    int fd_ = -1;
    std::string buffer_;

public:
    bool timedOut_ = false;
    bool lenient_ = false;  // reading the answers to a raw tail
    int waitMs_ = 10000;
};

// The store's documents as text, read on the host thread (one job).
std::map<std::string, std::string> storeContents() {
    return gServer->http.hostThread().run([](CoreHost& host, LoadedModule&) {
        std::map<std::string, std::string> contents;
        for (const std::string& path : host.store().paths()) {
            contents[path] = host.store().get(path)->toString();
        }
        return contents;
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gServer = new Server;
    HttpServerOptions options;
    options.host.pluginPath = QE_PLUGIN_PATH;
    options.token = kToken;
    options.threads = 8;
    options.maxBodyBytes = 4096;
    gServer->rooms.install(gServer->http, options);
    std::string error;
    if (!gServer->http.start(options, &error)) {
        fail("the server did not start: " + error);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    Input in(bytes, size);
    Connection connection;
    bool open = true;
    for (int group = 0; group < 4 && open && in.more(); ++group) {
        std::vector<Built> requests;
        const int count = 1 + in.byte() % 3;
        for (int i = 0; i < count; ++i) {
            requests.push_back(request(in));
            if (!requests.back().framed) {
                break;  // the raw tail ends the connection
            }
        }
        const bool framed = requests.back().framed;
        bool anyAuthorised = false;
        const std::string basic = base64(std::string(kBasicUser) + ":" + kToken);
        for (const Built& r : requests) {
            // A raw tail that copies the token may carry an authorised request of its own.
            anyAuthorised = anyAuthorised || r.authorised ||
                            r.bytes.find(kToken) != std::string::npos ||
                            r.bytes.find(basic) != std::string::npos;
        }
        const std::map<std::string, std::string> storeBefore = storeContents();
        const std::size_t jobsBefore = gServer->http.hostThread().jobsRun();

        std::string wire;
        for (const Built& r : requests) {
            wire += r.bytes;
        }
        gWire = wire;
        if (std::getenv("QE_FUZZ_TRACE") != nullptr) {  // what an input sends, for its reader
            std::fprintf(stderr, "--- group %d:\n%s\n", group, wire.c_str());
        }
        connection.send(wire);
        if (!framed) {
            // The raw tail ends the connection: the server answers what it makes of the bytes,
            // then sees the end of the stream.
            connection.endWrites();
        }
        std::vector<Connection::Answer> answers;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            connection.lenient_ = !requests[i].framed;
            std::optional<Connection::Answer> a =
                connection.answer(requests[i].framed && requests[i].method == "HEAD");
            if (!a) {
                break;
            }
            if (!kDocumentedStatuses.contains(a->status)) {
                fail("undocumented status " + std::to_string(a->status));
            }
            answers.push_back(*a);
            if (std::getenv("QE_FUZZ_TRACE") != nullptr) {
                std::fprintf(stderr, "answer %d\n", a->status);
            }
            if (a->closes) {
                open = false;
                break;
            }
        }
        if (!framed) {
            // Raw bytes may hold further requests of their own: every answer still counts.
            open = false;
            while (std::optional<Connection::Answer> a = connection.answer(false)) {
                if (!kDocumentedStatuses.contains(a->status)) {
                    fail("undocumented status " + std::to_string(a->status));
                }
            }
        } else if (open && answers.size() != requests.size()) {
            fail("a request without an answer: " + std::to_string(answers.size()) + " of " +
                 std::to_string(requests.size()));
        }
        for (std::size_t i = 0; framed && i < answers.size(); ++i) {
            const int status = answers[i].status;
            if (!requests[i].authorised && status != 401 && status != 400) {
                fail("an unauthorised request answered " + std::to_string(status) + ":\n" +
                     requests[i].bytes);
            }
            if (requests[i].authorised && status == 401) {
                fail("an authorised request answered 401:\n" + requests[i].bytes);
            }
        }
        const std::size_t jobsAfter = gServer->http.hostThread().jobsRun();
        const std::map<std::string, std::string> storeAfter = storeContents();
        if (!anyAuthorised && jobsAfter != jobsBefore) {
            fail("requests without the token ran " + std::to_string(jobsAfter - jobsBefore) +
                 " jobs on the host thread");
        }
        if (storeAfter != storeBefore) {
            bool changer = false;
            for (std::size_t i = 0; i < answers.size(); ++i) {
                const std::string& m = requests[i].method;
                changer = changer || (requests[i].authorised &&
                                      (m == "PUT" || m == "PATCH" || m == "DELETE") &&
                                      answers[i].status >= 200 && answers[i].status < 300);
            }
            if (!changer && framed) {
                fail("the store changed without an authorised change answered 2xx");
            }
            if (!anyAuthorised) {
                fail("the store changed without the token");
            }
        }
    }
    return 0;
}
