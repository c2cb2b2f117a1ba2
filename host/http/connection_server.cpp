#include "host/http/connection_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace Tarvik::Host {
namespace {

using Clock = std::chrono::steady_clock;

// A head that has not ended by this size goes to the library as it is, which
// refuses it (414, 431 or 400).
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kReceiveBytes = 16 * 1024;
// How long a worker waits for a connection's next request before it hands the
// connection to the poller.
constexpr time_t kLingerMicroseconds = 2000;
// The poller looks at the clock at least this often.
constexpr int kPollMilliseconds = 1000;

// Set for an answer whose body is written at once after its head.
thread_local bool t_holdHead = false;

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
int pollSockets(PollEntry* entries, std::size_t count, int milliseconds) {
    return WSAPoll(entries, static_cast<ULONG>(count), milliseconds);
}
void closeSocket(socket_t socket) {
    closesocket(socket);
}
bool addressInUse() {
    return WSAGetLastError() == WSAEADDRINUSE;
}
void endSending(socket_t socket) {
    shutdown(socket, SD_SEND);
}
long receiveSome(socket_t socket, char* data, std::size_t size) {
    return recv(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}
long sendSome(socket_t socket, const char* data, std::size_t size) {
    return send(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}
long sendTwo(socket_t socket, const char* first, std::size_t firstSize, const char* second,
             std::size_t secondSize) {
    WSABUF buffers[2];
    buffers[0].buf = const_cast<char*>(first);
    buffers[0].len = static_cast<ULONG>(std::min<std::size_t>(firstSize, INT_MAX));
    buffers[1].buf = const_cast<char*>(second);
    buffers[1].len =
        static_cast<ULONG>(std::min<std::size_t>(secondSize, INT_MAX - buffers[0].len));
    DWORD sent = 0;
    if (WSASend(socket, buffers, 2, &sent, 0, nullptr, nullptr) != 0) {
        return -1;
    }
    return static_cast<long>(sent);
}
#else
using PollEntry = pollfd;
int pollSockets(PollEntry* entries, std::size_t count, int milliseconds) {
    int ready = 0;
    do {
        ready = ::poll(entries, static_cast<nfds_t>(count), milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready;
}
void closeSocket(socket_t socket) {
    ::close(socket);
}
bool addressInUse() {
    return errno == EADDRINUSE;
}
void endSending(socket_t socket) {
    ::shutdown(socket, SHUT_WR);
}
long receiveSome(socket_t socket, char* data, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::recv(socket, data, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}
long sendSome(socket_t socket, const char* data, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::send(socket, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}
long sendTwo(socket_t socket, const char* first, std::size_t firstSize, const char* second,
             std::size_t secondSize) {
    iovec buffers[2];
    buffers[0].iov_base = const_cast<char*>(first);
    buffers[0].iov_len = firstSize;
    buffers[1].iov_base = const_cast<char*>(second);
    buffers[1].iov_len = secondSize;
    msghdr message{};
    message.msg_iov = buffers;
    message.msg_iovlen = 2;
    ssize_t n = 0;
    do {
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}
#endif

// One socket may take no other's port; a listener left in TIME_WAIT's company
// may (POSIX SO_REUSEADDR), which SO_REUSEPORT, the library's default, exceeds.
void exclusiveAddress(socket_t socket) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
#else
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

bool waitFor(socket_t socket, short events, time_t seconds, time_t microseconds) {
    PollEntry entry{};
    entry.fd = socket;
    entry.events = events;
    const long long milliseconds =
        static_cast<long long>(seconds) * 1000 + static_cast<long long>(microseconds) / 1000;
    return pollSockets(&entry, 1, static_cast<int>(std::min<long long>(milliseconds, INT_MAX))) > 0;
}

void ipAndPort(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// Blank lines before a request line are skipped, as a reader must (some clients
// send one after a body).
void skipBlankLines(std::string& bytes) {
    std::size_t blank = 0;
    while (blank < bytes.size() && (bytes[blank] == '\r' || bytes[blank] == '\n')) {
        ++blank;
    }
    bytes.erase(0, blank);
}

// The end of the request head at the start of bytes (past its blank line);
// npos while it has not arrived whole.
std::size_t headEnd(const std::string& bytes) {
    for (std::size_t at = bytes.find('\n'); at != std::string::npos;
         at = bytes.find('\n', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
            return at + 2;
        }
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') {
            return at + 3;
        }
    }
    return std::string::npos;
}

// The API's answers are whole documents: the library would cut one to a Range
// and still call it 200, or refuse an odd Range with 416.
void dropRangeHeaders(std::string& bytes, std::size_t end) {
    std::size_t line = bytes.find('\n');  // the request line stays
    while (line != std::string::npos && line + 1 < end) {
        const std::size_t start = line + 1;
        std::size_t next = bytes.find('\n', start);
        if (next == std::string::npos || next >= end) {
            return;
        }
        std::size_t colon = bytes.find(':', start);
        bool range = false;
        if (colon != std::string::npos && colon < next) {
            std::string name = bytes.substr(start, colon - start);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
                name.pop_back();
            }
            range = name.size() == 5;
            for (std::size_t i = 0; range && i < 5; ++i) {
                range = std::tolower(static_cast<unsigned char>(name[i])) == "range"[i];
            }
        }
        if (range) {
            bytes.erase(start, next + 1 - start);
            end -= next + 1 - start;
            continue;  // line still ends the line before
        }
        line = next;
    }
}

}  // namespace

struct ConnectionServer::Connection {
    socket_t socket = INVALID_SOCKET;
    std::string bytes;     // received, from the start of the next request on
    std::size_t read = 0;  // how much of bytes the library took
    std::size_t served = 0;
    std::string head;            // an answer's head, held to go out with its body's first bytes
    Clock::time_point since;     // when it was handed to the poller
    Clock::time_point headFrom;  // when the pending head's first bytes came

    // Appends what the socket holds (at least one byte, or false: gone).
    bool receive() {
        char received[kReceiveBytes];
        long n = receiveSome(socket, received, sizeof received);
        if (n <= 0) {
            return false;
        }
        if (bytes.empty()) {
            headFrom = Clock::now();
        }
        bytes.append(received, static_cast<std::size_t>(n));
        return true;
    }
    void close() {
        endSending(socket);
        closeSocket(socket);
        socket = INVALID_SOCKET;
    }
};

namespace {

// A connection as the library reads one request from it: the bytes already
// received first, and what it reads past its request stays with the connection.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(ConnectionServer::Connection& connection, time_t readSeconds,
                     time_t readMicroseconds, time_t writeSeconds, time_t writeMicroseconds)
        : c_(connection),
          readSeconds_(readSeconds),
          readMicroseconds_(readMicroseconds),
          writeSeconds_(writeSeconds),
          writeMicroseconds_(writeMicroseconds) {}

    bool is_readable() const override {
        return c_.read < c_.bytes.size() ||
               waitFor(c_.socket, POLLIN, readSeconds_, readMicroseconds_);
    }
    bool is_writable() const override {
        return waitFor(c_.socket, POLLOUT, writeSeconds_, writeMicroseconds_);
    }
    ssize_t read(char* data, std::size_t size) override {
        if (c_.read == c_.bytes.size()) {
            c_.bytes.clear();
            c_.read = 0;
            if (!waitFor(c_.socket, POLLIN, readSeconds_, readMicroseconds_) || !c_.receive()) {
                return -1;
            }
        }
        const std::size_t n = std::min(size, c_.bytes.size() - c_.read);
        std::memcpy(data, c_.bytes.data() + c_.read, n);
        c_.read += n;
        return static_cast<ssize_t>(n);
    }
    // The head is held and sent with the body's first bytes in one send: apart,
    // with no delay on the socket, they go as two segments, and the client wakes
    // for the head alone and again for the body.
    ssize_t write(const char* data, std::size_t size) override {
        if (t_holdHead) {
            t_holdHead = false;
            c_.head.assign(data, size);
            return static_cast<ssize_t>(size);
        }
        if (!c_.head.empty()) {
            std::size_t sent = 0;
            while (sent < c_.head.size()) {
                if (!is_writable()) {
                    return -1;
                }
                long n =
                    sendTwo(c_.socket, c_.head.data() + sent, c_.head.size() - sent, data, size);
                if (n <= 0) {
                    return -1;
                }
                sent += static_cast<std::size_t>(n);
            }
            // What went past the head is the body's (possibly none yet).
            const std::size_t body = sent - c_.head.size();
            c_.head.clear();
            return static_cast<ssize_t>(body);
        }
        if (!is_writable()) {
            return -1;
        }
        return static_cast<ssize_t>(sendSome(c_.socket, data, size));
    }
    // Sends a head still held (an answer with no body); false when the client is gone.
    bool flush() {
        std::size_t sent = 0;
        while (sent < c_.head.size()) {
            if (!is_writable()) {
                return false;
            }
            long n = sendSome(c_.socket, c_.head.data() + sent, c_.head.size() - sent);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        c_.head.clear();
        return true;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(c_.socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ipAndPort(address, length, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(c_.socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ipAndPort(address, length, ip, port);
        }
    }
    socket_t socket() const override { return c_.socket; }

private:
    ConnectionServer::Connection& c_;
    time_t readSeconds_, readMicroseconds_, writeSeconds_, writeMicroseconds_;
};

// The library's listener hands each accepted socket over at once: accepting is
// all that thread does.
class HandOver final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

thread_local bool t_closeAfterAnswer = false;

}  // namespace

struct ConnectionServer::Connections {
    explicit Connections(std::size_t workers) : pool(workers == 0 ? 1 : workers) {}

    httplib::ThreadPool pool;
    std::once_flag started;
    std::thread poller;
    std::mutex mutex;
    std::vector<Connection*> arriving;  // handed over since the poller last looked
    bool stopping = false;
    bool stopped = false;
    socket_t wake = INVALID_SOCKET;  // a UDP socket sent to itself to end a poll early

    void openWake() {
        socket_t s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET) {
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            closeSocket(s);
            return;
        }
        wake = s;
    }
    void signal() {
        if (wake != INVALID_SOCKET) {
            char byte = 0;
            sendSome(wake, &byte, 1);
        }
    }
    void drainWake() {
        char bytes[64];
        while (wake != INVALID_SOCKET && waitFor(wake, POLLIN, 0, 0)) {
            receiveSome(wake, bytes, sizeof bytes);
        }
    }
    // Back to the poller, or closed when the server stops.
    void handBack(Connection* connection) {
        connection->since = Clock::now();
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                arriving.push_back(connection);
                connection = nullptr;
            }
        }
        if (connection != nullptr) {
            connection->close();
            delete connection;
        } else {
            signal();
        }
    }
};

ConnectionServer::ConnectionServer(std::size_t workers)
    : connections_(std::make_unique<Connections>(workers)) {
    new_task_queue = [] { return new HandOver(); };
    set_socket_options(exclusiveAddress);
    set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        t_closeAfterAnswer = response.get_header_value("Connection") == "close";
        // An event stream's head goes at once: its first event may be long in coming.
        t_holdHead = !response.is_chunked_content_provider_;
    });
}

ConnectionServer::~ConnectionServer() {
    stopConnections();
}

int ConnectionServer::bindLoopback(uint16_t port) {
    int bound = -1;
    if (port == 0) {
        bound = bind_to_any_port("127.0.0.1");
    } else if (bind_to_port("127.0.0.1", port)) {
        bound = port;
    }
    // The library listens with a backlog of 5: a client that opens a few dozen
    // connections at once would see some of them wait a second for a SYN retry.
    // Linux takes a second listen as a new backlog; the Windows build sets the
    // library's own.
    if (bound > 0) {
        ::listen(svr_sock_, SOMAXCONN);
    }
    return bound;
}

bool ConnectionServer::portInUse(uint16_t port) {
    socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        return false;
    }
    exclusiveAddress(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool inUse =
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && addressInUse();
    closeSocket(s);
    return inUse;
}

void ConnectionServer::stopConnections() {
    Connections& c = *connections_;
    {
        std::lock_guard lock(c.mutex);
        if (c.stopped) {
            return;
        }
        c.stopped = true;
        c.stopping = true;
    }
    c.signal();
    if (c.poller.joinable()) {
        c.poller.join();
    }
    c.pool.shutdown();
    for (Connection* connection : c.arriving) {
        connection->close();
        delete connection;
    }
    c.arriving.clear();
    if (c.wake != INVALID_SOCKET) {
        closeSocket(c.wake);
        c.wake = INVALID_SOCKET;
    }
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    Connections& c = *connections_;
    std::call_once(c.started, [this, &c] {
        c.openWake();
        c.poller = std::thread([this, &c] {
            std::vector<Connection*> waiting;
            std::vector<PollEntry> entries;
            const auto keepAlive = std::chrono::seconds(keep_alive_timeout_sec_);
            const auto readTimeout = std::chrono::seconds(read_timeout_sec_) +
                                     std::chrono::microseconds(read_timeout_usec_);
            auto drop = [](Connection* connection) {
                connection->close();
                delete connection;
            };
            for (;;) {
                {
                    std::lock_guard lock(c.mutex);
                    if (c.stopping) {
                        break;
                    }
                    waiting.insert(waiting.end(), c.arriving.begin(), c.arriving.end());
                    c.arriving.clear();
                }
                // An idle connection may wait for its next request as long as
                // keep-alive allows; a head, once begun, must end within the read
                // timeout.
                const auto now = Clock::now();
                auto next = now + std::chrono::milliseconds(kPollMilliseconds);
                std::size_t kept = 0;
                for (Connection* connection : waiting) {
                    auto deadline = connection->bytes.empty() ? connection->since + keepAlive
                                                              : connection->headFrom + readTimeout;
                    if (deadline <= now) {
                        drop(connection);
                        continue;
                    }
                    next = std::min(next, deadline);
                    waiting[kept++] = connection;
                }
                waiting.resize(kept);
                entries.assign(waiting.size() + 1, PollEntry{});
                entries[0].fd = c.wake;
                entries[0].events = POLLIN;
                for (std::size_t i = 0; i < waiting.size(); ++i) {
                    entries[i + 1].fd = waiting[i]->socket;
                    entries[i + 1].events = POLLIN;
                }
                const auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
                const bool wakeable = c.wake != INVALID_SOCKET;
                int ready =
                    pollSockets(wakeable ? entries.data() : entries.data() + 1,
                                wakeable ? entries.size() : entries.size() - 1,
                                static_cast<int>(wakeable ? wait : std::min<long long>(wait, 10)));
                if (ready <= 0) {
                    continue;
                }
                if (wakeable && entries[0].revents != 0) {
                    c.drainWake();
                }
                kept = 0;
                for (std::size_t i = 0; i < waiting.size(); ++i) {
                    Connection* connection = waiting[i];
                    if (entries[i + 1].revents == 0) {
                        waiting[kept++] = connection;
                        continue;
                    }
                    if (!connection->receive()) {
                        drop(connection);
                        continue;
                    }
                    skipBlankLines(connection->bytes);
                    if (headEnd(connection->bytes) == std::string::npos &&
                        connection->bytes.size() <= kMaxHeadBytes) {
                        waiting[kept++] = connection;
                        continue;
                    }
                    c.pool.enqueue([this, connection] { serve(connection); });
                }
                waiting.resize(kept);
            }
            for (Connection* connection : waiting) {
                drop(connection);
            }
        });
    });
    auto* connection = new Connection();
    connection->socket = sock;
    c.handBack(connection);
    return true;
}

void ConnectionServer::serve(Connection* connection) {
    Connections& c = *connections_;
    for (;;) {
        if (svr_sock_ == INVALID_SOCKET) {
            break;
        }
        skipBlankLines(connection->bytes);
        const std::size_t end = headEnd(connection->bytes);
        if (end == std::string::npos && connection->bytes.size() <= kMaxHeadBytes) {
            // A client that sends its next request at once keeps its worker: the
            // hand-over to the poller and back costs two thread wake-ups.
            if (waitFor(connection->socket, POLLIN, 0, kLingerMicroseconds)) {
                if (!connection->receive()) {
                    break;
                }
                continue;
            }
            c.handBack(connection);
            return;
        }
        if (end != std::string::npos) {
            dropRangeHeaders(connection->bytes, end);
        }
        connection->read = 0;
        const bool last = connection->served + 1 >= keep_alive_max_count_;
        bool clientCloses = false;
        t_closeAfterAnswer = false;
        ConnectionStream stream(*connection, read_timeout_sec_, read_timeout_usec_,
                                write_timeout_sec_, write_timeout_usec_);
        t_holdHead = false;
        bool answered = process_request(stream, last, clientCloses, nullptr);
        answered = stream.flush() && answered;
        t_holdHead = false;
        ++connection->served;
        connection->bytes.erase(0, connection->read);
        connection->read = 0;
        if (!answered || last || clientCloses || t_closeAfterAnswer) {
            break;
        }
    }
    connection->close();
    delete connection;
}

}  // namespace Tarvik::Host
