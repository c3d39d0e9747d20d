#pragma once
// How the servers take their connections. A connection waits for its TLS handshake and its whole
// request head (and a body of up to 64 KiB) in one poll thread per server, within bounded times;
// only a complete request takes a worker. So slow or idle clients hold no worker that others
// need, and a worker reads a larger body only once the request's headers have been checked.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace tarnbox::service {

struct ConnectionLimits
{
    std::chrono::milliseconds headTime{10000};  // the TLS handshake and request head, or a small body
    std::chrono::milliseconds idleTime{2000};   // a kept connection waiting for its next request
    std::chrono::milliseconds bodyTime{60000};  // a body larger than smallBody, read by a worker
    std::chrono::milliseconds writeTime{60000}; // one answer
    std::size_t headBytes = 64 * 1024;          // request line and headers together
    std::size_t smallBody = 64 * 1024;          // read before a worker sees the request
    std::size_t waiting = 512;                  // connections waiting at once; the oldest goes first
    int workers = 32;
    int requestsPerConnection = 1000;
};

// What a connection's first bytes hold: a whole request head (and the body of up to smallBody
// that is read with it), not yet, or a head larger than allowed. Pure; fuzzed.
struct HeadScan
{
    enum class State { Incomplete, Ready, TooLarge };
    State state = State::Incomplete;
    std::size_t headLength = 0; // up to and with the blank line, once the head is whole
    bool expectsContinue = false;
};
HeadScan scanHead(std::string_view data, const ConnectionLimits& limits);

// For the route handlers, on the worker serving a request: what its body may hold.
void allowBody(std::size_t bytes);
// The body went over what was allowed (answer 413), or took too long (answer 408).
bool bodyOverLimit();
bool bodyTimedOut();
// Nothing more is read from the connection; it closes after the answer.
void refuseRest();

class ConnectionFront;

// An HTTP or HTTPS server whose connections go through the front above.
class GuardedServer : public httplib::Server
{
public:
    explicit GuardedServer(const ConnectionLimits& limits);
    ~GuardedServer() override;
    void endConnections(); // after listening ended: closes what waits, lets the workers finish

private:
    bool process_and_close_socket(socket_t sock) override;
    std::unique_ptr<ConnectionFront> front_;
};

class GuardedSslServer : public httplib::SSLServer
{
public:
    GuardedSslServer(const char* certPath, const char* keyPath, const ConnectionLimits& limits);
    ~GuardedSslServer() override;
    void endConnections();

private:
    bool process_and_close_socket(socket_t sock) override;
    std::unique_ptr<ConnectionFront> front_;
};

} // namespace tarnbox::service
