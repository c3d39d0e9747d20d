#pragma once
// A small HTTPS server of our own that misbehaves on purpose: it cuts answers short, trickles them,
// closes after reading a request, floods without end, or answers whatever bytes a test gives it
// (NULs, a redirect, cookies). It speaks just enough HTTP/1.1 for libcurl: keep-alive, a request
// body by Content-Length, Expect: 100-continue.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnbox::testing {

struct HostileRequest
{
    std::string method, target, host; // host as the Host header names it
    std::string port;                 // the server's, as the Host header gives it
    std::string headers;              // the header lines as received
    std::string body;
    int connection = 0; // which connection carried it, counted from 1
};

// What the server does once it has read a request.
struct HostileReply
{
    enum class Act {
        Answer,         // status, headers and body, then waits for the next request
        CloseAfterRead, // closes without a byte of answer
        Cut,            // announces twice the body, sends the body, closes
        Trickle,        // announces a large body and sends one byte of it at a time, slowly, for ever
        Flood,          // a chunked body that never ends
    };
    Act act = Act::Answer;
    int status = 200;
    std::vector<std::string> headers; // "Name: value" lines beyond Content-Length
    std::string body;
    bool close = false; // Answer: close the connection after it

    static HostileReply ok(std::string body, std::vector<std::string> headers = {})
    {
        return HostileReply{Act::Answer, 200, std::move(headers), std::move(body), false};
    }
    static HostileReply redirect(int status, std::string location)
    {
        return HostileReply{Act::Answer, status, {"Location: " + std::move(location)}, {}, false};
    }
    static HostileReply doing(Act what) { return HostileReply{what, 200, {}, {}, false}; }
};

class HostileServer
{
public:
    using Script = std::function<HostileReply(const HostileRequest&)>;
    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // Scripts run on the connections' threads, several at once: what they share with the test is
    // theirs to guard.
    int port() const { return port_; }
    // "https://HOST:PORT" + path; every name the test certificate holds reaches this server
    // (localhost, accounts.localhost, mail.localhost, 127.0.0.1).
    std::string url(const std::string& path, const std::string& host = "localhost") const;
    std::string hostPort(const std::string& host = "localhost") const;

    // Every request read so far, in order.
    std::vector<HostileRequest> requests() const;
    // Blocks until at least n requests have been read.
    void waitForRequests(std::size_t n) const;

private:
    void acceptLoop();
    void serve(int fd, int connection);

    Script script_;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<HostileRequest> requests_;
    std::vector<int> openFds_;
    std::vector<std::thread> connections_;
    bool stopping_ = false;
    std::thread acceptor_;
};

} // namespace tarnbox::testing
