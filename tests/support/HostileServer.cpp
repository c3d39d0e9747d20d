/*
 * Runs an HTTPS server on loopback whose replies, well-formed or broken on purpose, are chosen by
 * a script the test supplies. One thread accepts connections and starts a further thread for each,
 * which does the TLS handshake, reads requests one after another, asks the script for a reply and
 * acts it out. The recorded requests, the open sockets and the stopping flag are shared between
 * these threads under one mutex. Destruction sets the flag, wakes whatever is blocked and joins
 * the threads before it closes the listening socket and the pipe.
 */
#include "HostileServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnbox::testing {

// Owns the TLS context shared by the connections. As a member already built when the constructor's
// body runs, it frees the context even if that body throws.
struct HostileServer::Tls
{
    SSL_CTX* ctx = nullptr;
    ~Tls()
    {
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

namespace {

const std::string kCertDir = TARNBOX_SUPPORT_CERT_DIR;
constexpr std::chrono::milliseconds kTricklePace{50}; // a slow peer's byte interval

std::string lower(std::string s)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The value of a header in a block of header lines, or empty.
std::string headerValue(const std::string& headers, const std::string& name)
{
    // The colon is part of the match, so "Host" does not match a line that starts with
    // "Hostname:".
    const std::string wanted = lower(name) + ":";
    std::size_t at = 0;
    while (at < headers.size()) {
        std::size_t end = headers.find("\r\n", at);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(at, end - at);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            // For "Host:  localhost:8443" this leaves "localhost:8443"; a value of blanks only
            // becomes empty, as erasing up to npos clears it.
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
        at = end + 2;
    }
    return {};
}

// One TLS stream with a buffer for bytes that arrived beyond what was asked for, such as a body
// sent along with its head. It frees the SSL object but leaves the socket open for serve to close.
class Connection
{
public:
    Connection(SSL* ssl) : ssl_(ssl) {}
    ~Connection() { SSL_free(ssl_); }

    // Returns false once the peer is gone or the socket has been shut down, which is what ends the
    // endless replies in serve.
    bool write(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads up to and including the blank line after the headers; false at the end of the stream.
    bool readHead(std::string& head)
    {
        for (;;) {
            if (const auto end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
                head = buffer_.substr(0, end + 4);
                buffer_.erase(0, end + 4);
                return true;
            }
            if (!fill())
                return false;
        }
    }

    bool readBody(std::size_t size, std::string& body)
    {
        while (buffer_.size() < size) {
            if (!fill())
                return false;
        }
        body = buffer_.substr(0, size);
        buffer_.erase(0, size);
        return true;
    }

private:
    // Blocks until some bytes arrive; a closed stream and an error both come back as false.
    bool fill()
    {
        char chunk[16384];
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    SSL* ssl_;
    std::string buffer_;
};

std::string statusLine(int status)
{
    return "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : status < 400 ? " Moved" : " Failed") + "\r\n";
}

} // namespace

HostileServer::HostileServer(Script script) : script_(std::move(script)), tls_(std::make_unique<Tls>())
{
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up mid-flood ends a write, not the test
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx || SSL_CTX_use_certificate_chain_file(tls_->ctx, (kCertDir + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, (kCertDir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("HostileServer: cannot load the test certificate from " + kCertDir);

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so the system picks a free one, and getsockname then writes it
    // back into addr.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error("HostileServer: cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket, the pipe and the TLS context at
    // once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex that acceptLoop holds while it registers a socket: a new connection
        // is either in openFds_ already and shut down here, or it sees the flag and is closed.
        stopping_ = true;
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR); // wakes a connection blocked in a read or a write
    }
    arrived_.notify_all(); // a trickle waiting for its next byte
    const char wake = 1;
    [[maybe_unused]] const auto n = ::write(wakeFds_[1], &wake, 1);
    // The acceptor goes first, since it is the one that appends to connections_. The mutex must be
    // free by now, because each serve takes it on its way out.
    acceptor_.join();
    for (std::thread& t : connections_)
        t.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string HostileServer::hostPort(const std::string& host) const
{
    return host + ":" + std::to_string(port_);
}

std::string HostileServer::url(const std::string& path, const std::string& host) const
{
    return "https://" + hostPort(host) + path;
}

std::vector<HostileRequest> HostileServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void HostileServer::waitForRequests(std::size_t n) const
{
    std::unique_lock lock(mutex_);
    // There is no time limit, so n must be a count the client will reach.
    arrived_.wait(lock, [&] { return requests_.size() >= n; });
}

void HostileServer::acceptLoop()
{
    int connection = 0;
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        // Waits without a limit on both descriptors; the pipe's byte is what ends the loop when no
        // client comes.
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        openFds_.push_back(fd);
        // The id is taken here on the accepting thread, so connections are numbered from 1 in the
        // order accepted.
        connections_.emplace_back([this, fd, id = ++connection] { serve(fd, id); });
    }
}

void HostileServer::serve(int fd, int connection)
{
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    {
        // The inner scope ends this object, and with it the SSL, before the socket is closed
        // below.
        Connection conn(ssl);
        if (SSL_accept(ssl) == 1) {
            auto stopping = [this] {
                std::lock_guard lock(mutex_);
                return stopping_;
            };
            std::string head;
            while (conn.readHead(head)) {
                HostileRequest request;
                const std::size_t firstEnd = head.find("\r\n");
                const std::string first = head.substr(0, firstEnd);
                request.method = first.substr(0, first.find(' '));
                const std::size_t targetAt = first.find(' ') + 1;
                // For "GET /a HTTP/1.1" the target starts at 4 and the next space is at 6, which
                // gives "/a".
                request.target = first.substr(targetAt, first.find(' ', targetAt) - targetAt);
                request.headers = head.substr(firstEnd + 2);
                request.host = headerValue(request.headers, "Host");
                // "localhost:8443" gives "8443"; without a colon rfind returns npos, adding 1
                // wraps to 0 and the whole host is kept.
                request.port = request.host.substr(request.host.rfind(':') + 1);
                request.connection = connection;
                const std::string length = headerValue(request.headers, "Content-Length");
                // Sent before the body is read, because a client that asks this may hold the body
                // back until it hears.
                if (lower(headerValue(request.headers, "Expect")) == "100-continue" &&
                    !conn.write("HTTP/1.1 100 Continue\r\n\r\n"))
                    break;
                if (!length.empty() && !conn.readBody(std::stoul(length), request.body))
                    break;
                // Called without the mutex and from each connection's own thread, so a script that
                // keeps state must guard it when clients connect in parallel.
                const HostileReply reply = script_(request);
                {
                    std::lock_guard lock(mutex_);
                    // Recorded before any reply byte goes out, so a client that has its answer can
                    // count on requests() holding the request.
                    requests_.push_back(request);
                }
                arrived_.notify_all();

                std::string headers = statusLine(reply.status);
                for (const std::string& h : reply.headers)
                    headers += h + "\r\n";
                bool open = true;
                switch (reply.act) {
                case HostileReply::Act::Answer:
                    headers += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
                    if (reply.close)
                        headers += "Connection: close\r\n";
                    open = conn.write(headers + "\r\n" + reply.body) && !reply.close;
                    break;
                case HostileReply::Act::CloseAfterRead:
                    open = false;
                    break;
                case HostileReply::Act::Cut:
                    // Promises more than is sent: a 5-byte body announces 12, and even an empty
                    // one announces 2, so the client sees the stream end early.
                    headers += "Content-Length: " + std::to_string(2 * reply.body.size() + 2) + "\r\n";
                    conn.write(headers + "\r\n" + reply.body);
                    open = false;
                    break;
                case HostileReply::Act::Trickle: {
                    headers += "Content-Length: 1000000\r\n";
                    bool ok = conn.write(headers + "\r\n");
                    // A byte per pace, as a slow peer sends; the client ends this when its bound passes,
                    // and the server's end wakes it at once.
                    while (ok) {
                        std::unique_lock lock(mutex_);
                        if (arrived_.wait_for(lock, kTricklePace, [this] { return stopping_; }))
                            break;
                        // Released before the write, which may block; the destructor needs this
                        // mutex to shut the socket down.
                        lock.unlock();
                        ok = conn.write("x");
                    }
                    open = false;
                    break;
                }
                case HostileReply::Act::Flood: {
                    headers += "Transfer-Encoding: chunked\r\n";
                    // The chunk size line is hexadecimal: "10000" is the 65536 bytes that follow.
                    // No closing empty chunk is ever sent.
                    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
                    bool ok = conn.write(headers + "\r\n");
                    while (ok && !stopping())
                        ok = conn.write(chunk);
                    open = false;
                    break;
                }
                }
                if (!open)
                    break;
            }
        }
    }
    std::lock_guard lock(mutex_);
    // Removed and closed under one lock, so the destructor cannot shut down a descriptor number
    // that the system has already given to something else.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::close(fd);
}

} // namespace tarnbox::testing
