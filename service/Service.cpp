#include "service/Service.h"

#include "service/Auth.h"
#include "service/Connections.h"
#include "service/Routes.h"
#include "service/Store.h"
#include "service/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace tarnbox::service {

namespace {

// The largest request body: a signed-in send with its attachment (the attachment itself up to
// about 31 MiB). Every other form (sign-in, actions, invitations) is a few hundred bytes.
constexpr std::size_t kMaxSendBody = 32 * 1024 * 1024;
constexpr std::size_t kMaxFormBody = 64 * 1024;

// Per thread, because one pool thread serves a connection, so requests running side by side keep
// separate clocks. The zero value means that no clock was started.
thread_local std::chrono::steady_clock::time_point requestStart{};
std::mutex logMutex;

// One line per request: never the query (it may hold _sgh codes), cookies or bodies.
void logRequest(const char* side, const httplib::Request& req, const httplib::Response& res)
{
    const auto now = std::chrono::steady_clock::now();
    const double ms = requestStart == std::chrono::steady_clock::time_point{}
                          ? 0.0
                          : std::chrono::duration<double, std::milli>(now - requestStart).count();
    // Cleared so that a line logged without passing the pre-routing handler, as for a malformed
    // request, shows 0.0 ms and not the time since an older request.
    requestStart = {};
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // The cut at 200 bytes can split a multi-byte character, so the repair comes after it. httplib
    // has already percent-decoded the path: %0A is a real line break here, and the loop makes it a
    // ? to keep one request on one line.
    std::string path = repairUtf8(req.path.substr(0, 200));
    for (char& ch : path) {
        if (static_cast<unsigned char>(ch) < ' ') {
            ch = '?';
        }
    }
    std::lock_guard lock(logMutex);
    std::printf("%s %s %s %s %d %.1fms\n", stamp, side, req.method.c_str(), path.c_str(), res.status, ms);
    std::fflush(stdout);
}

// The port is cut off first: mail.localhost:47443 is judged as mail.localhost, which refuses
// /accounts/ paths, while an accounts. name refuses /gmail. Any other name, or an unusable Host,
// is served both.
bool belongsToHost(const httplib::Request& req)
{
    const std::string host = toLower(hostHeader(req));
    const std::string name = host.substr(0, host.find(':'));
    const bool accountPath = req.path.rfind("/accounts/", 0) == 0;
    const bool mailPath = req.path == "/gmail";
    if (name.rfind("accounts.", 0) == 0) {
        return !mailPath;
    }
    if (name.rfind("mail.", 0) == 0) {
        return !accountPath;
    }
    return true;
}

bool hasSession(Context& ctx, const httplib::Request& req)
{
    const std::string sid = cookieValue(req, "SID");
    if (sid.empty()) {
        return false;
    }
    auto conn = ctx.db.acquire();
    Store store(*conn);
    return Sessions(store).find(sid, unixNow()).has_value();
}

httplib::Server::HandlerResponse refuseBody(httplib::Response& res, int status, const std::string& text)
{
    refuseRest();
    sendHtml(res, status, "<html><body><h1>Error " + std::to_string(status) + "</h1><p>" + text + "</p></body></html>");
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
}

// Decides from the headers alone what the body may hold; nothing of it has been read. Only a
// signed-in send may be large, so a stranger's request costs at most kMaxFormBody.
httplib::Server::HandlerResponse admitBody(Context& ctx, const httplib::Request& req, httplib::Response& res,
                                           bool sendsAllowed)
{
    const bool chunked = req.has_header("Transfer-Encoding");
    const std::string length = req.get_header_value("Content-Length");
    if (!chunked && length.empty()) {
        return httplib::Server::HandlerResponse::Unhandled; // no body: none is read
    }
    const bool send = sendsAllowed && req.method == "POST" && req.path == "/gmail" && hasSession(ctx, req);
    const std::size_t most = send ? kMaxSendBody : kMaxFormBody;
    const std::string tooLarge = "A request may carry at most " + std::to_string(most) + " bytes.";
    if (chunked) {
        if (toLower(req.get_header_value("Transfer-Encoding")) != "chunked") {
            return refuseBody(res, 501, "Only chunked transfer coding is understood.");
        }
        allowBody(most + most / 16 + 4096); // the chunks' framing counts as sent
        return httplib::Server::HandlerResponse::Unhandled;
    }
    if (length.size() > 18 ||
        !std::all_of(length.begin(), length.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return refuseBody(res, 400, "The Content-Length is not a number.");
    }
    const std::size_t declared = std::stoull(length);
    if (declared > most) {
        return refuseBody(res, 413, tooLarge);
    }
    allowBody(declared);
    return httplib::Server::HandlerResponse::Unhandled;
}

void configure(httplib::Server& s, Context& ctx, const char* side, std::size_t maxBody)
{
    // The listener's own threads only hand each connection to the front, which has the workers.
    s.new_task_queue = [] { return new httplib::ThreadPool(2); };
    s.set_payload_max_length(maxBody);
    s.set_tcp_nodelay(true); // headers and body go out as separate writes
    // httplib's default adds SO_REUSEPORT, with which a second service on a port in use shares it
    // and answers a share of the requests from its own database. A quick restart needs only
    // SO_REUSEADDR.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.set_logger([side](const httplib::Request& req, const httplib::Response& res) { logRequest(side, req, res); });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tarnbox-service: request failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "tarnbox-service: request failed\n");
        }
        sendHtml(res, 500, "<html><body><h1>Server Error</h1><p>The server could not answer.</p></body></html>");
    });
    s.set_error_handler([maxBody](const httplib::Request&, httplib::Response& res) {
        if (bodyOverLimit() || bodyTimedOut()) {
            // The library calls a body it could not finish reading a bad request.
            res.status = bodyOverLimit() ? 413 : 408;
            res.body = bodyOverLimit() ? "<html><body><h1>Error 413</h1><p>A request may carry at most " +
                                             std::to_string(maxBody) + " bytes.</p></body></html>"
                                       : "";
            res.set_header("Connection", "close");
        }
        if (res.body.empty()) {
            sendHtml(res, res.status, "<html><body><h1>Error " + std::to_string(res.status) + "</h1></body></html>");
        }
    });
    if (!ctx.options.staticDir.empty() && !s.set_mount_point("/files", ctx.options.staticDir)) {
        throw std::runtime_error("cannot serve the folder " + ctx.options.staticDir);
    }
}

// The listening socket, which httplib keeps to itself.
struct ListeningSocket : httplib::Server
{
    // The member is protected, so it can only be named through a derived class. The pointer formed
    // that way still has the type of a Server member and works on a plain Server; no
    // ListeningSocket is ever created.
    static socket_t of(const httplib::Server& s) { return s.*(&ListeningSocket::svr_sock_); }
};

// Port 0 lets the system choose, and the port really bound is returned. A failed bind gives -1,
// which also skips the listen call.
int bindPort(httplib::Server& s, const std::string& address, int port, const char* what)
{
    const int bound = port == 0 ? s.bind_to_any_port(address) : (s.bind_to_port(address, port) ? port : -1);
    // httplib listens with a backlog of 5: a sixth client connecting at once had its SYN dropped
    // and waited a second for the retry. Listening again only lengthens the queue.
    if (bound <= 0 || ::listen(ListeningSocket::of(s), SOMAXCONN) != 0) {
        throw std::runtime_error(std::string("cannot listen for ") + what + " on " + address + ":" +
                                 std::to_string(port) + " (is another service using the port?)");
    }
    return bound;
}

} // namespace

std::string cookieValue(const httplib::Request& req, const std::string& name)
{
    // Readers join cookies with ";" and no blank; browsers with "; ". The last one counts.
    std::string found;
    for (std::size_t h = 0; h < req.get_header_value_count("Cookie"); ++h) {
        const std::string header = req.get_header_value("Cookie", h);
        std::size_t pos = 0;
        while (pos <= header.size()) {
            std::size_t end = header.find(';', pos);
            if (end == std::string::npos) {
                end = header.size();
            }
            const std::string item = trim(std::string_view(header).substr(pos, end - pos));
            // Only the first = splits the item, so a value may contain further ones. For "a=1;a=2"
            // and the name a, the second item overwrites the first and the result is 2.
            const auto eq = item.find('=');
            if (eq != std::string::npos && item.substr(0, eq) == name) {
                found = item.substr(eq + 1);
            }
            pos = end + 1;
        }
    }
    return found;
}

std::string hostHeader(const httplib::Request& req)
{
    const std::string host = req.get_header_value("Host");
    if (host.empty() || host.size() > 255) {
        return "";
    }
    // One character outside this set discards the whole value, so a returned host holds no quotes,
    // slashes, blanks or line breaks. A bracketed IPv6 address is refused too.
    for (char ch : host) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '-' || ch == ':')) {
            return "";
        }
    }
    return host;
}

namespace {
std::string hostWithPrefix(const httplib::Request& req, const char* from, const char* to, const char* fallback)
{
    std::string host = hostHeader(req);
    if (host.empty()) {
        return fallback;
    }
    const std::string lowered = toLower(host);
    if (lowered.rfind(from, 0) == 0) {
        return to + host.substr(std::string(from).size());
    }
    if (lowered.rfind(to, 0) == 0) {
        return host;
    }
    return host;
}
} // namespace

std::string accountHostFor(const httplib::Request& req)
{
    return hostWithPrefix(req, "mail.", "accounts.", "accounts.localhost");
}

std::string mailHostFor(const httplib::Request& req)
{
    return hostWithPrefix(req, "accounts.", "mail.", "mail.localhost");
}

void sendHtml(httplib::Response& res, int status, std::string html)
{
    // Moved in rather than through set_content, which copies: a large listing is megabytes.
    res.status = status;
    res.body = std::move(html);
    // Headers are a multimap and set_header adds to it, so an earlier Content-Type has to go first
    // or the answer would carry two.
    const auto types = res.headers.equal_range("Content-Type");
    res.headers.erase(types.first, types.second);
    res.set_header("Content-Type", "text/html; charset=UTF-8");
}

void applyAnswerFaults(Context& ctx, const httplib::Request& req, httplib::Response& res)
{
    if (!ctx.options.enableFaults || req.path == "/_faults") {
        return;
    }
    if (auto ms = ctx.faults.take(Fault::Slow, req.path)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    }
    if (const auto status = ctx.faults.take(Fault::Http500, req.path)) {
        // Starts from an empty response, so headers and cookies set by the handler do not survive
        // into the error answer.
        res = httplib::Response();
        sendHtml(res, static_cast<int>(*status),
                 "<html><body><h1>Server Error</h1><p>Something went wrong.</p></body></html>");
        return;
    }
    if (ctx.faults.take(Fault::BadUtf8, req.path)) {
        const std::size_t at = res.body.size() / 2;
        res.body.insert(at, "\xC3\x28\xFF\xFE");
    }
    if (ctx.faults.take(Fault::DropBody, req.path) && !res.body.empty()) {
        // The provider runs after this function has returned, so the body moves into shared
        // storage that the lambda keeps alive. The full size is still announced: of 1000 bytes,
        // 500 are sent and the next call, at offset 500, fails.
        auto body = std::make_shared<std::string>(std::move(res.body));
        const std::string type = res.get_header_value("Content-Type");
        res.body.clear();
        res.set_content_provider(body->size(), type, [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            const std::size_t half = body->size() / 2;
            if (offset < half) {
                sink.write(body->data() + offset, half - offset);
                return true;
            }
            return false; // closes the connection with the rest of the body unsent
        });
    }
}

Service::Service(const ServiceOptions& options) : ctx_(options)
{
    {
        auto conn = ctx_.db.acquire();
        Store::createSchema(*conn);
    }
    ConnectionLimits limits;
    limits.workers = std::max(1, options.threads);
    auto https = std::make_unique<GuardedSslServer>(options.certPath.c_str(), options.keyPath.c_str(), limits);
    if (!https->is_valid()) {
        throw std::runtime_error("cannot load the certificate " + options.certPath + " or its key " + options.keyPath);
    }
    https_ = std::move(https);
    http_ = std::make_unique<GuardedServer>(limits);
    configure(*https_, ctx_, "https", kMaxSendBody);
    configure(*http_, ctx_, "http", kMaxFormBody);
    https_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        requestStart = std::chrono::steady_clock::now();
        if (!belongsToHost(req)) {
            refuseRest();
            sendHtml(res, 404, "<html><body><h1>Not Found</h1></body></html>");
            return httplib::Server::HandlerResponse::Handled;
        }
        keepFormRaw(req);
        return admitBody(ctx_, req, res, true);
    });
    http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        requestStart = std::chrono::steady_clock::now();
        return admitBody(ctx_, req, res, false);
    });
    // A client that waits for "100 Continue" before a large body hears first whether it may send it.
    https_->set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        return admitBody(ctx_, req, res, true) == httplib::Server::HandlerResponse::Handled ? res.status : 100;
    });
    http_->set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        return admitBody(ctx_, req, res, false) == httplib::Server::HandlerResponse::Handled ? res.status : 100;
    });
    registerAccountRoutes(*https_, ctx_);
    registerMailRoutes(*https_, ctx_);
    registerInviteRoutes(*http_, ctx_);
    registerSiteRoutes(*http_, ctx_);
    if (options.enableFaults) {
        registerFaultRoutes(*http_, ctx_);
        registerAdminRoutes(*http_, ctx_);
    }
}

// Defined here because the header only declares httplib::Server, and unique_ptr needs the complete
// type to delete it. The servers are destroyed before ctx_, which their handlers refer to.
Service::~Service() = default;

void Service::run()
{
    const int httpsPort = bindPort(*https_, ctx_.options.bindAddress, ctx_.options.httpsPort, "HTTPS");
    const int httpPort = bindPort(*http_, ctx_.options.bindAddress, ctx_.options.httpPort, "HTTP");
    {
        std::lock_guard lock(logMutex);
        std::printf("https-port=%d http-port=%d\n", httpsPort, httpPort);
        std::fflush(stdout);
    }
    int listening = 2;
    const auto listen = [this, &listening](httplib::Server& server) {
        server.listen_after_bind();
        std::lock_guard lock(stopMutex_);
        --listening;
        stopWake_.notify_all();
    };
    std::thread httpsThread(listen, std::ref(*https_));
    std::thread httpThread(listen, std::ref(*http_));
    {
        std::unique_lock lock(stopMutex_);
        stopWake_.wait(lock, [&] { return stopping_ || listening < 2; });
        // A server's stop() before it listens does nothing (a stop at once, by a closed stdin): ask
        // until both have ended.
        while (listening > 0) {
            lock.unlock();
            https_->stop();
            http_->stop();
            lock.lock();
            stopWake_.wait_for(lock, std::chrono::milliseconds(10), [&] { return listening == 0; });
        }
    }
    httpsThread.join();
    httpThread.join();
    static_cast<GuardedSslServer&>(*https_).endConnections();
    static_cast<GuardedServer&>(*http_).endConnections();
}

void Service::stop()
{
    // Told under the lock: once run() sees it, the caller (a detached thread, perhaps) no longer
    // touches the condition, which ends with the service.
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
    stopWake_.notify_all();
}

} // namespace tarnbox::service
