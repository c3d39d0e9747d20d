/*
 * Keeps idle and slow connections away from the worker threads. admit wraps a socket in a
 * ClientLink and hands it to a lane, whose thread does the TLS handshake and reads until scanHead
 * calls the request ready; then a worker serves it through a GuardedStream that enforces byte and
 * time limits. A link has one owner at a time, passing as a unique_ptr between lane and worker, so
 * its fields need no lock. After the answer it returns to its lane for another request or a short
 * drain, or its destructor closes it.
 */
#include "service/Connections.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnbox::service {

using Clock = std::chrono::steady_clock;

// How long a connection refused mid-body is drained before it closes.
constexpr std::chrono::milliseconds kLinger{2000};

namespace {

// Changes ASCII letters only and keeps the length, so an offset found in the lowered copy is valid
// in the original bytes, which answerContinue depends on.
std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return out;
}

// The value of a header in a lowered head ("" when absent), first occurrence.
std::string headerIn(const std::string& head, const char* name)
{
    // The leading line break ties the name to the start of a line, so looking for "expect" does
    // not match inside "x-expect:".
    const std::string key = std::string("\r\n") + name + ":";
    const auto at = head.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const auto start = at + key.size();
    const auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

// A deadline already passed gives 0, and the one-hour ceiling keeps the result within the int that
// poll takes. Fractions are cut off, so 0.4 ms left also gives 0.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

} // namespace

// Works from the bytes alone and keeps no state, so the caller scans again from the start of the
// head after each read. For "GET / HTTP/1.1" and its blank line, end is 14 and headLength 18.
// Incomplete with a headLength above 0 means that the head is whole and only body bytes are
// awaited.
HeadScan scanHead(std::string_view data, const ConnectionLimits& limits)
{
    HeadScan scan;
    const auto end = data.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        scan.state = data.size() > limits.headBytes ? HeadScan::State::TooLarge : HeadScan::State::Incomplete;
        return scan;
    }
    scan.headLength = end + 4;
    // Here the limit applies to the bytes before the closing blank line, whose four characters are
    // allowed on top.
    if (scan.headLength > limits.headBytes + 4) {
        scan.state = HeadScan::State::TooLarge;
        return scan;
    }
    // Keeps the line break after the last header, so headerIn finds an end for that value too.
    const std::string head = lowered(data.substr(0, end + 2));
    const std::size_t body = data.size() - scan.headLength;
    scan.expectsContinue = headerIn(head, "expect") == "100-continue";
    if (!headerIn(head, "transfer-encoding").empty()) {
        // Chunks up to the small body's size, or to the last chunk, come before a worker.
        scan.state = body >= limits.smallBody || data.ends_with("0\r\n\r\n") ? HeadScan::State::Ready
                                                                             : HeadScan::State::Incomplete;
        return scan;
    }
    const std::string length = headerIn(head, "content-length");
    // Stays 0 when the length is absent, not all digits or 16 digits and longer; the last bound
    // keeps stoull from overflowing. With smallBody at 1000, a declared 400 is Incomplete until
    // 400 body bytes are here, while a declared 5000 is Ready at once.
    std::size_t declared = 0;
    if (!length.empty() && length.size() < 16 &&
        std::all_of(length.begin(), length.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        declared = std::stoull(length);
    }
    // No body, or one a worker reads once the headers are checked, or the whole small body here.
    scan.state = declared == 0 || declared > limits.smallBody || body >= declared ? HeadScan::State::Ready
                                                                                  : HeadScan::State::Incomplete;
    return scan;
}

// One client connection: its socket, its TLS state and the bytes received but not yet read.
struct ClientLink
{
    // Takes ownership of the socket. If SSL_new fails, ssl stays null, which the other methods
    // take to mean a plain connection, so admit has to check for it before using the link.
    ClientLink(int socket, SSL_CTX* tls) : fd(socket)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (tls != nullptr) {
            ssl = SSL_new(tls);
            if (ssl != nullptr) {
                SSL_set_fd(ssl, fd);
                SSL_set_accept_state(ssl);
                // Partial writes let send report progress after part of the data. The
                // moving-buffer mode lets a write that had to wait be repeated from another
                // address holding the same bytes.
                SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            }
        }
    }
    ~ClientLink()
    {
        if (ssl != nullptr) {
            // OpenSSL allows a shutdown only after a finished handshake, and a lingering link has
            // already sent its own.
            if (handshaken && !lingering) {
                SSL_shutdown(ssl); // best effort: the socket does not wait
            }
            SSL_free(ssl);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    // A copy would close the same descriptor and free the same SSL object twice.
    ClientLink(const ClientLink&) = delete;
    ClientLink& operator=(const ClientLink&) = delete;

    std::size_t buffered() const { return buf.size() - pos; }
    // Reading only advances pos; the consumed bytes are removed here. headLength is counted from
    // pos, so it stays right.
    void compact()
    {
        if (pos > 0) {
            buf.erase(0, pos);
            pos = 0;
        }
    }

    // After Wait, wantWrite says which direction to poll for. Closed covers an orderly end and an
    // error alike.
    enum class Io { Data, Wait, Closed };

    // One non-blocking read into the buffer.
    Io receive(std::size_t most)
    {
        char chunk[16384];
        // Callers pass a size above 0, because recv asked for nothing returns 0, which would be
        // taken for Closed below.
        const std::size_t want = std::min(most, sizeof chunk);
        if (ssl == nullptr) {
            const ssize_t n = ::recv(fd, chunk, want, 0);
            if (n > 0) {
                buf.append(chunk, static_cast<std::size_t>(n));
                return Io::Data;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                wantWrite = false;
                return Io::Wait;
            }
            return Io::Closed;
        }
        // SSL_get_error also consults the thread's error queue, and one thread handles many links,
        // so an old entry could make a mere wait look like a failure.
        ERR_clear_error();
        const int n = SSL_read(ssl, chunk, static_cast<int>(want));
        if (n > 0) {
            buf.append(chunk, static_cast<std::size_t>(n));
            return Io::Data;
        }
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // TLS may have to write before it can read, and the reverse, so the direction comes
            // from OpenSSL and not from the call that was made.
            wantWrite = error == SSL_ERROR_WANT_WRITE;
            return Io::Wait;
        }
        return Io::Closed;
    }

    // Sets sent only when it returns Data, and it may be less than size; the rest is for the
    // caller to send again.
    Io send(const char* data, std::size_t size, std::size_t& sent)
    {
        if (ssl == nullptr) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the process.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n >= 0) {
                sent = static_cast<std::size_t>(n);
                return Io::Data;
            }
            wantWrite = true;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::Wait : Io::Closed;
        }
        ERR_clear_error();
        const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) {
            sent = static_cast<std::size_t>(n);
            return Io::Data;
        }
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            wantWrite = error == SSL_ERROR_WANT_WRITE;
            return Io::Wait;
        }
        return Io::Closed;
    }

    // Waits until the socket can go on, or the deadline; false when it passed.
    bool await(Clock::time_point deadline) const
    {
        // Polls in the direction the last Wait recorded. An interrupted poll starts again with the
        // time that is left, so signals do not stretch the deadline. Error and hang-up events also
        // count as true, and the next read or write then reports them.
        pollfd p{fd, static_cast<short>(wantWrite ? POLLOUT : POLLIN), 0};
        for (;;) {
            const int left = remainingMs(deadline);
            if (left <= 0) {
                return false;
            }
            const int r = ::poll(&p, 1, left);
            if (r > 0) {
                return true;
            }
            if (r < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    // Whether the buffer holds a whole request head, and the body the front reads for it.
    HeadScan::State headState(const ConnectionLimits& limits)
    {
        const HeadScan scan = scanHead(std::string_view(buf.data() + pos, buffered()), limits);
        // Kept for GuardedStream, whose first budget it is, and for answerContinue, which searches
        // that many bytes.
        headLength = scan.headLength;
        if (scan.state == HeadScan::State::Incomplete && scan.expectsContinue && !continueAnswered) {
            continueAnswered = answerContinue();
        }
        return scan.state;
    }

    // A client that waits for "100 Continue" before a small body gets it here, where the body is
    // read; the header is then renamed so the server does not answer it a second time.
    bool answerContinue()
    {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        std::size_t sent = 0;
        if (send(kContinue.data(), kContinue.size(), sent) != Io::Data || sent != kContinue.size()) {
            return false;
        }
        const std::string head = lowered(std::string_view(buf.data() + pos, headLength));
        const auto at = head.find("\r\nexpect:");
        if (at != std::string::npos) {
            // at points to the line break, so +2 is the first letter of the name. Overwriting one
            // character leaves headLength and all offsets valid, and the next scan no longer sees
            // an Expect header.
            buf[pos + at + 2] = 'X'; // "Xxpect:" is no header anyone reads
        }
        return true;
    }

    // Our answer is out and we read no more: the rest of what the client sends is drained for a
    // moment, so that closing does not reset the connection before the client has read the answer.
    void beginLinger()
    {
        // The TLS closing message has to go out before SHUT_WR, after which nothing can be
        // written. Clearing handshaken does not restart the handshake, because pump tests
        // lingering first.
        lingering = true;
        if (ssl != nullptr && handshaken) {
            SSL_shutdown(ssl);
            handshaken = false; // nothing more goes through TLS
        }
        ::shutdown(fd, SHUT_WR);
        buf.clear();
        pos = 0;
    }
    // Drains what has come; false once the client has closed or sent too much.
    bool drain()
    {
        // Reads the raw socket even under TLS, since the bytes are thrown away and need no
        // decrypting. The total over all calls is capped at 4 MiB.
        char scratch[16384];
        for (;;) {
            const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
            if (n > 0) {
                drained += static_cast<std::size_t>(n);
                if (drained > 4 * 1024 * 1024) {
                    return false;
                }
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }

    int fd;
    SSL* ssl = nullptr;
    bool handshaken = false;
    bool lingering = false;
    std::size_t drained = 0;
    // Direction to poll for, left by the last operation that had to wait; both await and the
    // lane's poll list use it.
    bool wantWrite = false;
    bool continueAnswered = false;
    std::string buf;
    // Bytes of buf before this offset have been consumed; those from here on are unread.
    std::size_t pos = 0;
    std::size_t headLength = 0; // of the request at pos, once complete
    // Requests handed to the server so far; 0 tells run that the link is new rather than kept.
    int served = 0;
    std::size_t lane = 0; // the poll thread it waits in
};

namespace {

// The request a worker serves, read from its link under the limits.
class GuardedStream final : public httplib::Stream
{
public:
    // The budget starts as the length of the head, so nothing beyond it can be read until
    // allowBody grants more.
    GuardedStream(ClientLink& link, const ConnectionLimits& limits)
        : link_(link), limits_(limits), budget_(link.headLength), deadline_(Clock::now() + limits.headTime)
    {}

    bool is_readable() const override { return link_.buffered() > 0 || link_.await(deadline_); }
    bool is_writable() const override { return !closed_; }

    ssize_t read(char* ptr, std::size_t size) override
    {
        if (refused_ || closed_) {
            return -1;
        }
        // Running into the limit also refuses the stream, because unread body bytes would
        // otherwise be parsed as the next request on this connection.
        if (budget_ == 0) {
            overLimit_ = true;
            refused_ = true;
            return -1;
        }
        // Repeats because a readable socket may deliver only part of a TLS record, which yields no
        // data yet.
        while (link_.buffered() == 0) {
            link_.compact();
            // Whole records: what goes beyond this request waits in the buffer for the next one,
            // not inside TLS where no poll would see it.
            const ClientLink::Io r = link_.receive(16384);
            if (r == ClientLink::Io::Closed) {
                closed_ = true;
                return 0;
            }
            if (r == ClientLink::Io::Wait && !link_.await(deadline_)) {
                timedOut_ = true;
                refused_ = true;
                return -1;
            }
        }
        // With size 4096, 900 bytes buffered and a budget of 500, 500 are copied and the other 400
        // stay in the link for the next request.
        const std::size_t n = std::min({size, link_.buffered(), budget_});
        std::memcpy(ptr, link_.buf.data() + link_.pos, n);
        link_.pos += n;
        budget_ -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override
    {
        if (closed_) {
            return -1;
        }
        // The time is set once, at the first write, and covers the whole answer, so a client
        // taking a few bytes at a time does not gain more of it.
        if (!writing_) {
            writing_ = true;
            writeDeadline_ = Clock::now() + limits_.writeTime;
        }
        for (;;) {
            std::size_t sent = 0;
            const ClientLink::Io r = link_.send(ptr, size, sent);
            if (r == ClientLink::Io::Data) {
                return static_cast<ssize_t>(sent);
            }
            if (r == ClientLink::Io::Closed || !link_.await(writeDeadline_)) {
                closed_ = true;
                return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    socket_t socket() const override { return link_.fd; }

    // Replaces the budget rather than adding to it, so it belongs after the head has been read and
    // before the body. It counts bytes as they come off the connection, so with chunked encoding
    // the chunk sizes and line breaks count too.
    void allowBody(std::size_t bytes)
    {
        budget_ = bytes;
        deadline_ = Clock::now() + (bytes <= limits_.smallBody ? limits_.headTime : limits_.bodyTime);
    }
    void refuseRest() { refused_ = true; }
    bool overLimit() const { return overLimit_; }
    bool timedOut() const { return timedOut_; }
    // After a refusal, unread bytes of the old request may still be on their way, so only an
    // unrefused, open stream allows another request.
    bool reusable() const { return !refused_ && !closed_; }
    bool answered() const { return writing_ && !closed_; }

private:
    void address(bool local, std::string& ip, int& port) const
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        auto* any = reinterpret_cast<sockaddr*>(&addr);
        // On failure ip and port keep what the caller put in them.
        if ((local ? ::getsockname(link_.fd, any, &len) : ::getpeername(link_.fd, any, &len)) != 0) {
            return;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    ClientLink& link_;
    const ConnectionLimits& limits_;
    std::size_t budget_;
    Clock::time_point deadline_;
    Clock::time_point writeDeadline_{};
    bool writing_ = false;
    bool refused_ = false;
    bool closed_ = false;
    bool overLimit_ = false;
    bool timedOut_ = false;
};

// Set by serve while this worker handles a request. The functions below reach the stream through
// it, so they must run on that same thread; elsewhere the setters do nothing and the queries
// return false.
thread_local GuardedStream* currentStream = nullptr;

} // namespace

void allowBody(std::size_t bytes)
{
    if (currentStream != nullptr) {
        currentStream->allowBody(bytes);
    }
}

// Together with bodyTimedOut this tells why a body read failed: budget spent, or deadline passed.
bool bodyOverLimit()
{
    return currentStream != nullptr && currentStream->overLimit();
}

bool bodyTimedOut()
{
    return currentStream != nullptr && currentStream->timedOut();
}

// Later reads fail and the connection is not reused, but writing still works, so an answer can be
// sent.
void refuseRest()
{
    if (currentStream != nullptr) {
        currentStream->refuseRest();
    }
}

// The poll threads where connections wait, and the workers that serve complete requests. The
// connections are dealt out over a few poll threads (lanes), as the TLS handshakes they run cost CPU.
class ConnectionFront
{
public:
    using Serve = std::function<bool(httplib::Stream&, bool closeConnection, bool& connectionClosed)>;

    ConnectionFront(const ConnectionLimits& limits, SSL_CTX* tls, Serve serve)
        : limits_(limits), tls_(tls), serve_(std::move(serve)),
          workers_(static_cast<std::size_t>(std::max(1, limits.workers)))
    {
        // 6 hardware threads give 3 lanes and 64 give 8; an unknown count, reported as 0, gives 2.
        const unsigned count = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
        for (unsigned i = 0; i < count; ++i) {
            lanes_.push_back(std::make_unique<Lane>());
        }
        // The threads start only once the list is complete, because run reads lanes_.size() and a
        // growing vector would move under it.
        for (auto& lane : lanes_) {
            lane->thread = std::thread([this, l = lane.get()] { run(*l); });
        }
    }

    ~ConnectionFront() { end(); }

    void admit(int sock)
    {
        auto link = std::make_unique<ClientLink>(sock, tls_);
        if (ended_ || (tls_ != nullptr && link->ssl == nullptr)) {
            return; // out of memory for TLS: the link closes the socket
        }
        // Deals links out in turn: with 3 lanes 0, 1, 2, 0. A link keeps its lane for life and
        // comes back to it after each request.
        link->lane = next_++ % lanes_.size();
        wait(std::move(link));
    }

    // The order matters. The lanes stop first, as they feed the workers; the workers stop next, as
    // they may still call wait(), which uses lanes_; only then are the lanes freed, closing links
    // left in an inbox. A repeated call returns at once.
    void end()
    {
        if (ended_.exchange(true)) {
            return;
        }
        for (auto& lane : lanes_) {
            {
                std::lock_guard lock(lane->mutex); // a wait() under way has queued its link or seen the end
            }
            poke(*lane);
        }
        for (auto& lane : lanes_) {
            lane->thread.join();
        }
        workers_.shutdown();
        lanes_.clear();
    }

private:
    // The inbox is the part that other threads fill, under the mutex; the eventfd gets the thread
    // out of poll to look at it.
    struct Lane
    {
        Lane() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
        ~Lane() { ::close(wake); }
        int wake;
        std::mutex mutex;
        std::vector<std::unique_ptr<ClientLink>> inbox;
        std::thread thread;
    };

    // Used by one lane's thread alone, so it needs no lock.
    struct Waiting
    {
        std::unique_ptr<ClientLink> link;
        Clock::time_point admitted;
        Clock::time_point deadline;
        bool started = false; // bytes of a request have come
    };

    // The eventfd adds up writes until it is read, so several pokes merge into one wake-up, and a
    // poke sent before poll begins is not lost.
    static void poke(const Lane& lane)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(lane.wake, &one, sizeof one);
    }

    void wait(std::unique_ptr<ClientLink> link)
    {
        Lane& lane = *lanes_[link->lane];
        {
            std::lock_guard lock(lane.mutex);
            // Checked under the lane's lock, which end() also takes after setting the flag, so no
            // link is queued once end() has passed this lane. Returning destroys the link and
            // closes its socket.
            if (ended_) {
                return;
            }
            lane.inbox.push_back(std::move(link));
        }
        poke(lane);
    }

    void dispatch(std::unique_ptr<ClientLink> link)
    {
        // std::function needs a copyable callable: the link travels as a raw pointer, owned again at once.
        ClientLink* raw = link.release();
        workers_.enqueue([this, raw] { serve(std::unique_ptr<ClientLink>(raw)); });
    }

    void serve(std::unique_ptr<ClientLink> link)
    {
        bool reuse = false;
        bool linger = false;
        {
            GuardedStream stream(*link, limits_);
            currentStream = &stream;
            bool closed = false;
            // With a limit of 100, the 100th request is served with the order to close the
            // connection.
            const bool last = ++link->served >= limits_.requestsPerConnection;
            const bool ok = serve_(stream, last, closed);
            currentStream = nullptr;
            // The stream refers to the link, so the outcome is taken here and the link moves on
            // only after the stream is gone. With neither flag set, the link closes when serve
            // returns.
            reuse = ok && !closed && !last && stream.reusable();
            linger = !reuse && stream.answered();
        }
        if (reuse) {
            link->compact();
            // Both values describe the finished request; a leftover continueAnswered would keep
            // the next one from getting its "100 Continue".
            link->headLength = 0;
            link->continueAnswered = false;
            wait(std::move(link));
        } else if (linger) {
            link->beginLinger();
            wait(std::move(link));
        }
    }

    // Reads what a waiting link has; true when it is to be dispatched, false to wait on, and
    // `drop` when it is to be closed.
    bool pump(Waiting& w, bool& drop)
    {
        ClientLink& link = *w.link;
        // Must come before the handshake test, since beginLinger clears handshaken.
        if (link.lingering) {
            drop = !link.drain();
            return false;
        }
        if (link.ssl != nullptr && !link.handshaken) {
            ERR_clear_error();
            const int r = SSL_do_handshake(link.ssl);
            if (r != 1) {
                const int error = SSL_get_error(link.ssl, r);
                drop = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
                link.wantWrite = error == SSL_ERROR_WANT_WRITE;
                return false;
            }
            link.handshaken = true;
        }
        // Upper bound on what a link may hold while it waits. It leaves 16 KiB beyond the head and
        // small body, and a link that fills it without being ready is dropped.
        const std::size_t most = limits_.headBytes + limits_.smallBody + 16384;
        // Scans before reading, as a kept link may already hold a whole request, and reads until
        // Wait, as decrypted bytes left inside TLS would not wake poll.
        for (;;) {
            const HeadScan::State head = link.headState(limits_);
            if (head == HeadScan::State::Ready) {
                return true;
            }
            if (head == HeadScan::State::TooLarge || link.buffered() >= most) {
                drop = true;
                return false;
            }
            link.compact();
            const ClientLink::Io r = link.receive(most - link.buffered());
            if (r == ClientLink::Io::Wait) {
                return false;
            }
            if (r == ClientLink::Io::Closed) {
                drop = true;
                return false;
            }
            // The first bytes start the head's time once. Later bytes do not move the deadline, so
            // sending slowly does not keep a link alive.
            if (!w.started) {
                w.started = true;
                w.deadline = Clock::now() + limits_.headTime;
            }
        }
    }

    void run(Lane& lane)
    {
        std::vector<Waiting> waiting;
        std::vector<pollfd> fds;
        // Each lane gets an equal share: 1000 allowed over 4 lanes is 250 each, and at least 1.
        const std::size_t most = std::max<std::size_t>(1, limits_.waiting / lanes_.size());
        for (;;) {
            std::vector<std::unique_ptr<ClientLink>> arrived;
            {
                std::lock_guard lock(lane.mutex);
                // Leaving the loop destroys the waiting list, which closes its links.
                if (ended_) {
                    break;
                }
                arrived.swap(lane.inbox);
            }
            const auto now = Clock::now();
            for (auto& link : arrived) {
                Waiting w;
                const bool fresh = link->served == 0;
                // These bytes have already left the socket, so poll would not report them; such a
                // link is pumped below before any polling.
                w.started = link->buffered() > 0 || link->lingering || // a drain's deadline does not move
                            (link->ssl != nullptr && SSL_pending(link->ssl) > 0);
                w.deadline = now + (link->lingering      ? kLinger
                                    : fresh || w.started ? limits_.headTime
                                                         : limits_.idleTime);
                w.admitted = now;
                w.link = std::move(link);
                bool drop = false;
                // A kept connection may already hold its next request.
                if (!fresh && !w.link->lingering && w.started && pump(w, drop)) {
                    dispatch(std::move(w.link));
                    continue;
                }
                if (!drop) {
                    waiting.push_back(std::move(w));
                }
            }
            // Makes room by closing the link that has been in this list longest; a kept connection
            // counts from its latest return, not from when it was accepted.
            while (waiting.size() > most) {
                const auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
                    return a.admitted < b.admitted;
                });
                waiting.erase(oldest);
            }

            // Slot 0 is the wake-up descriptor, so waiting[i] belongs to fds[i + 1], and the list
            // must not change between here and the loop after poll.
            fds.assign(1, pollfd{lane.wake, POLLIN, 0});
            Clock::time_point soonest = now + std::chrono::hours(1);
            for (const Waiting& w : waiting) {
                fds.push_back(pollfd{w.link->fd, static_cast<short>(w.link->wantWrite ? POLLOUT : POLLIN), 0});
                soonest = std::min(soonest, w.deadline);
            }
            // At least 1 ms, because a remainder rounded down to 0 would make the loop spin until
            // the deadline passes.
            const int r = ::poll(fds.data(), fds.size(), std::max(remainingMs(soonest), 1));
            if (r < 0 && errno != EINTR) {
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                // Reading sets the counter back to 0; otherwise each later poll would return at
                // once.
                [[maybe_unused]] const auto n = ::read(lane.wake, &count, sizeof count);
            }
            const auto after = Clock::now();
            std::vector<Waiting> still;
            still.reserve(waiting.size());
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                Waiting& w = waiting[i];
                if (fds[i + 1].revents != 0) {
                    bool drop = false;
                    if (pump(w, drop)) {
                        dispatch(std::move(w.link));
                        continue;
                    }
                    if (drop) {
                        continue;
                    }
                }
                // Applies also to links that have just received data. Whatever is not moved to
                // still is closed when the old list is destroyed.
                if (after >= w.deadline) {
                    continue; // too slow: closed
                }
                still.push_back(std::move(w));
            }
            waiting.swap(still);
        }
    }

    // A copy owned by the front, since each GuardedStream keeps a reference to it.
    const ConnectionLimits limits_;
    // Null for plain HTTP; otherwise borrowed from the SSL server, which must outlive the threads.
    SSL_CTX* tls_;
    Serve serve_;
    httplib::ThreadPool workers_;
    std::vector<std::unique_ptr<Lane>> lanes_; // fixed once the threads run
    std::atomic<unsigned> next_{0};
    std::atomic<bool> ended_{false};
};

GuardedServer::GuardedServer(const ConnectionLimits& limits)
    : front_(
          std::make_unique<ConnectionFront>(limits, nullptr, [this](httplib::Stream& strm, bool close, bool& closed) {
              return process_request(strm, close, closed, {});
          }))
{}

GuardedServer::~GuardedServer()
{
    // The callback given to the front uses this object, so the threads have to finish before its
    // base class is destroyed.
    front_->end();
}

void GuardedServer::endConnections()
{
    front_->end();
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    // The front now owns the socket and closes it later. The call returns without serving
    // anything, so the accepting thread is free for the next connection.
    front_->admit(sock);
    return true;
}

GuardedSslServer::GuardedSslServer(const char* certPath, const char* keyPath, const ConnectionLimits& limits)
    : httplib::SSLServer(certPath, keyPath),
      front_(std::make_unique<ConnectionFront>(
          limits, is_valid() ? ssl_context() : nullptr,
          [this](httplib::Stream& strm, bool close, bool& closed) { return process_request(strm, close, closed, {}); }))
{}

GuardedSslServer::~GuardedSslServer()
{
    // Stops the threads while the base class still holds the SSL context that admit makes links
    // from.
    front_->end();
}

void GuardedSslServer::endConnections()
{
    front_->end();
}

bool GuardedSslServer::process_and_close_socket(socket_t sock)
{
    front_->admit(sock);
    return true;
}

} // namespace tarnbox::service
