#pragma once
// A real tarnbox-service for a test: a temporary folder with a demo database, the server on
// free ports with the build's certificates, ended (by its PID) and cleaned up on destruction.
//
//   tarnbox::testing::ServiceProcess service;           // init-demo + serve --enable-faults
//   cfg.accountHost = service.accountHost();            // "accounts.localhost:N"
//   cfg.mailHost = service.mailHost();                  // "mail.localhost:N"
//   cfg.siteHost = service.siteHost();                  // "localhost:M" (invitations, site)
//   cfg.caBundle = service.caBundle();
//   sign in as ServiceProcess::kDemoUser / kDemoPassword; write to kOtherUser.
//   service.setFault("http-500", 1);                    // the next answer is a 500
//   service.endSessions();                              // every client must sign in again
//   service.clearFaults();
//   service.runTool({"invites", "--free", "0"});        // tarnbox-service invites --db <db> --free 0
//
// Faults (see `tarnbox-service --help`): refuse-signin, http-500, drop-body, bad-utf8,
// short-pack, huge-list (value = threads), slow (value = ms), slow-history (value = ms), invite-flood,
// invite-apostrophe (value 1 U+2019, 2 &#39;, 3 &rsquo;), signin-wait (value = first wait in ms),
// end-session, cut-after-send (a send is delivered, its answer lost). count = number
// of answers spoiled (0 = until cleared);
// pathPrefix limits a fault to paths starting with it. libcurl resolves *.localhost to 127.0.0.1 itself; set
// CURLOPT_IPRESOLVE to v4 as well.
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnbox::testing {

class ServiceProcess
{
public:
    struct Options
    {
        bool initDemo = true;
        int demoThreads = 300;
        bool weakHash = true; // libsodium's minimum hashing limits: fast sign-ins for tests
        bool enableFaults = true;
        std::vector<std::string> serveArgs; // extra arguments for `serve`
    };

    static constexpr const char* kDemoUser = "demo";
    static constexpr const char* kDemoPassword = "tarnbox";
    static constexpr const char* kOtherUser = "friend";
    static constexpr const char* kOtherPassword = "tarnbox";
    static constexpr const char* kMailDomain = "mail.localhost";

    ServiceProcess();
    explicit ServiceProcess(Options options);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int httpsPort() const { return httpsPort_; }
    int httpPort() const { return httpPort_; }
    std::string accountHost() const;
    std::string mailHost() const;
    std::string siteHost() const;
    std::string caBundle() const;
    std::string certDir() const;
    std::string dbPath() const { return folder_ + "/service.db"; }
    std::string folder() const { return folder_; }
    std::string logPath() const { return folder_ + "/service.log"; } // the access log
    static std::string demoAddress() { return std::string(kDemoUser) + "@" + kMailDomain; }
    static std::string otherAddress() { return std::string(kOtherUser) + "@" + kMailDomain; }
    static std::string binary();

    // Faults through the loopback control page; throw when the service refuses.
    void setFault(const std::string& name, int count = 0, long long value = 0, const std::string& pathPrefix = "");
    void clearFault(const std::string& name);
    void clearFaults();
    // The faults switched on, a line each: "slow remaining=999 value=30000 path=/x" ("none").
    std::string faults() const;

    // Changes to the stored mail behind the client's back, through the control page's /_admin (throw
    // when the service refuses): every mail session ends; an archived thread of the account is back
    // in its inbox; the service no longer knows a thread by its id; one more attachment (a text
    // file) on the message that holds the attachment `beside`.
    void endSessions() const;
    void toInbox(const std::string& threadId, const std::string& user = kDemoUser) const;
    void forgetThread(const std::string& threadId, const std::string& user = kDemoUser) const;
    void addAttachment(const std::string& beside, const std::string& filename, const std::string& bytes,
                       const std::string& user = kDemoUser) const;

    // What the service stored, GET /_admin?QUERY (query escaped by the caller): its answer's bytes;
    // throws when it refuses (an unknown thread, attachment or account). tests/ui/StoredMail.h reads it.
    std::string stored(const std::string& query) const;

    // Runs `tarnbox-service ARGS... --db <dbPath>`; returns its exit code, output in *output.
    int runTool(const std::vector<std::string>& args, std::string* output = nullptr) const;

    // Ends the server (SIGTERM, waits) and starts it again on the same ports and database.
    void restart();
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; } // for pausing it (SIGSTOP / SIGCONT); never to end it

private:
    void start(int httpsPort, int httpPort);
    void admin(const std::string& form) const;
    Options options_;
    std::string folder_;
    pid_t pid_ = -1;
    int lifeline_ = -1; // write end of the server's stdin
    int httpsPort_ = 0;
    int httpPort_ = 0;
};

} // namespace tarnbox::testing
