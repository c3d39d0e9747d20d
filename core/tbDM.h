#pragma once

#include "CodePage.h"
#include "Settings.h"
#include "Transfer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tarnbox::core {

// Where the services live. Defaults come from the build; setting.ini's "Service" section may override.
struct ServiceConfig
{
    std::string accountHost; // host[:port], HTTPS
    std::string mailHost;    // host[:port], HTTPS
    std::string siteHost;    // host[:port], HTTP: maker's site and invitation service
    std::string caBundle;    // verifies the HTTPS services; empty: system store

    // The build's hosts and CA bundle; a build configured without a CA bundle takes the installed
    // tarnbox-service's (ServiceDataFolder()/ca.pem) when that file exists.
    static ServiceConfig buildDefaults();

    // The invitation service, the maker's history page and its program archive, on the site host.
    std::string inviteServiceUrl() const { return "http://" + siteHost + "/gmailomatic.php"; }
    std::string historyPageUrl() const { return "http://" + siteHost + "/history.htm"; }
    std::string downloadUrl() const { return "http://" + siteHost + "/Tarnbox.zip"; }

    // The build's defaults, overridden by the non-empty keys of the optional "Service" section
    // ("AccountHost", "MailHost", "SiteHost", "CABundle").
    static ServiceConfig load(const IniFile& ini);
};

// Progress display bound by a sending compose window. Called on the transfer's thread, never
// with a lock held: a GUI implementation forwards to its widgets with a queued call. One call
// may still arrive just after UnbindProgress returns; the shared owner keeps the object alive.
class ProgressBar
{
public:
    virtual ~ProgressBar() = default;
    virtual void setRange(std::int64_t maximum, std::int64_t position) = 0;
};

class ProgressLabel
{
public:
    virtual ~ProgressLabel() = default;
    virtual void setText(const std::string& text) = 0;
};

struct FetchedPage
{
    std::string text;                             // code-page text, every line break removed
    long status = 0;                              // final HTTP status
    std::string finalUrl;                         // where the redirects ended
    std::vector<SetCookieHeader> setCookies = {}; // the chain's "Set-Cookie" headers, with their hosts
};

// How a caller steers one transfer.
struct TransferControl
{
    std::stop_token stop; // a stop request ends the transfer with TransferCancelled
    // The figures the progress display shows (total, now), at most a few dozen times a second.
    std::function<void(std::int64_t total, std::int64_t now)> progress;
};

// Lets through the first report, the last (now reaching total) and one per interval between.
class ProgressThrottle
{
public:
    explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(40)) : interval_(interval)
    {}
    bool due(std::int64_t total, std::int64_t now, std::chrono::steady_clock::time_point at);

private:
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::int64_t lastTotal_ = -1, lastNow_ = -1;
};

// Session state shared by everything that talks to the services.
class TDM
{
public:
    explicit TDM(ServiceConfig config = ServiceConfig::buildDefaults(),
                 std::shared_ptr<HttpTransport> transport = nullptr, CodePage codePage = CodePage::system());

    // Set once on creation.
    std::string LoginBoxURL;
    std::string LoginAuthURL;
    std::string UserAgent;
    std::string MailBaseURL;

    bool Connected = false;
    std::string CookieString;

    // Safe from any thread.
    void BindProgress(std::shared_ptr<ProgressBar> bar, std::shared_ptr<ProgressLabel> label);
    void UnbindProgress();

    // One GET or form POST; the answer read back as code-page text with line breaks removed.
    // Throws TransferError (no answer) and EncodingError (answer not UTF-8).
    std::string FetchPage(const std::string& url, bool post, bool includeHeaders, const std::string& postFields,
                          const std::string& referer, const std::string& cookie);
    // The same, also giving the final HTTP status and address; TransferCancelled once stopped.
    FetchedPage Fetch(const TransferRequest& request, const TransferControl& control = {});
    // A request with its own options, answered as raw bytes (multipart send, body-only fetch).
    RawResponse Perform(const TransferRequest& request, const TransferControl& control = {});

    // Shows one progress report on the bound display: upload figures while uploading, else
    // download. Transfers call it through a throttle.
    void ShowTransferProgress(const TransferProgress& progress);

    // Whether an address is the account service's sign-in box, where the mail service sends a
    // request whose session has expired.
    bool IsSignInAddress(std::string_view url) const;

    // "The mail service", "The account service", or the host itself, for messages.
    std::string ServiceName(std::string_view hostPort) const;

    const ServiceConfig& config() const { return config_; }
    const CodePage& codePage() const { return codePage_; }
    HttpTransport& transport() { return *transport_; }

private:
    ServiceConfig config_;
    std::shared_ptr<HttpTransport> transport_;
    CodePage codePage_;
    std::mutex progressMutex_; // the compose window binds on the GUI thread; transfers report on the worker
    std::shared_ptr<ProgressBar> progressBar_;
    std::shared_ptr<ProgressLabel> progressLabel_;
};

// Percent-encodes ":" and "/" (the form the continue addresses take).
std::string EncodeContinueUrl(std::string_view url);

} // namespace tarnbox::core
