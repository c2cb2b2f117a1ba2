// connection_server.h — the HTTP library's server with connections that cost a
// worker only while a request is being served.
//
// Defines: ConnectionServer.
//
// The library alone gives every connection a worker thread from accept to close, a
// keep-alive wait included, and reads each request through a buffer it drops when
// the request ends. So a few idle connections (a browser leaves several open) take
// every worker, and the second of two pipelined requests is lost. Here one poller
// thread holds every connection that waits: an idle one, or one whose request head
// has not fully arrived. Once a connection holds a whole head, a worker serves it
// and every complete request that follows it on the connection, in order, then
// hands it back. The bytes read past a request stay with the connection. An
// answer's head goes out with the first bytes of its body, in one send.
//
// The port is bound exclusively: a second server on it is refused, never given a
// share of the connections. A Range header never reaches the library, which would
// cut an answer to it.
//
// Threads: configure before listen; stop from any thread, then stopConnections
// once listen has returned.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tarvik::Host {

class ConnectionServer : public httplib::Server {
public:
    // workers: requests served at once.
    explicit ConnectionServer(std::size_t workers);
    ~ConnectionServer() override;

    // Closes every connection and waits for the requests in progress; after
    // listen has returned.
    void stopConnections();

    // Binds 127.0.0.1:port (0: a free one) with room for many connections at once
    // in the accept queue; the bound port, or -1.
    int bindLoopback(uint16_t port);
    // Whether another socket holds 127.0.0.1:port (why binding it failed).
    static bool portInUse(uint16_t port);

    struct Connection;  // one client's, with the bytes read past its last request

private:
    bool process_and_close_socket(socket_t sock) override;

    struct Connections;
    void serve(Connection* connection);

    std::unique_ptr<Connections> connections_;
};

}  // namespace Tarvik::Host
