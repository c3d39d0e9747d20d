#pragma once
// The running service: an HTTPS server for the account and mail services (virtual hosts by
// the Host header) and an HTTP server for the invitation service and the maker's site.
#include "service/Db.h"
#include "service/Faults.h"
#include "service/SignInThrottle.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
class Server;
} // namespace httplib

namespace tarnbox::service {

struct ServiceOptions
{
    std::string dbPath;
    std::string certPath;
    std::string keyPath;
    std::string bindAddress = "127.0.0.1";
    int httpsPort = 47443;
    int httpPort = 47080;
    bool enableFaults = false;
    std::string staticDir; // served under /files/ on both sides when set
    std::int64_t sessionSeconds = 24 * 3600;
    int threads = 32;
};

struct Context
{
    explicit Context(const ServiceOptions& o) : options(o), db(o.dbPath) {}
    ServiceOptions options;
    Database db;
    Faults faults;
    SignInThrottle signInThrottle;
    std::mutex inviteMutex;
    std::map<std::string, std::int64_t> inviteCookies; // cookie -> time of its last poll, in ms
    std::mutex archiveMutex;
    std::string archive; // Tarnbox.zip, rebuilt when the banner changes
    std::string archiveBanner;
};

// Sets up both servers, prints "https-port=N http-port=M" once listening and serves until
// stop() (from another thread or a signal). Throws when a port or the certificate fails.
class Service
{
public:
    explicit Service(const ServiceOptions& options);
    ~Service();
    void run();
    void stop();

private:
    Context ctx_;
    std::unique_ptr<httplib::Server> https_;
    std::unique_ptr<httplib::Server> http_;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
};

// Route helpers shared by the handlers.
std::string cookieValue(const httplib::Request& req, const std::string& name);
std::string hostHeader(const httplib::Request& req); // validated Host, or "" when unusable
std::string accountHostFor(const httplib::Request& req);
std::string mailHostFor(const httplib::Request& req);
void sendHtml(httplib::Response& res, int status, std::string html);

void registerAccountRoutes(httplib::Server& server, Context& ctx);
void registerMailRoutes(httplib::Server& server, Context& ctx);
// Before routing: a multipart post to the mail service is kept as bytes for its own form reader.
void keepFormRaw(const httplib::Request& req);
void registerInviteRoutes(httplib::Server& server, Context& ctx);
void registerSiteRoutes(httplib::Server& server, Context& ctx);
void registerFaultRoutes(httplib::Server& server, Context& ctx);
void registerAdminRoutes(httplib::Server& server, Context& ctx); // with the faults' control page

// Applies the generic faults (slow, 500, bad bytes, dropped body) to a finished answer.
void applyAnswerFaults(Context& ctx, const httplib::Request& req, httplib::Response& res);

} // namespace tarnbox::service
