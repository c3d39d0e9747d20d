#pragma once

#include "CodePage.h"
#include "Settings.h"
#include "Transfer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tarnbox::core {

// Where the services live. Defaults come from the build; setting.ini's "Service" section may override.
struct ServiceConfig
{
    std::string accountHost; // host[:port], HTTPS
    std::string mailHost;    // host[:port], HTTPS
    std::string siteHost;    // host[:port], HTTP: maker's site and invitation service
    std::string caBundle;    // verifies the HTTPS services; empty: system store

    static ServiceConfig buildDefaults();
    // The build's defaults, overridden by the non-empty keys of the optional "Service" section
    // ("AccountHost", "MailHost", "SiteHost", "CABundle").
    static ServiceConfig load(const IniFile& ini);
};

// Progress display bound by a sending compose window. Called on the transfer's thread:
// a GUI implementation forwards to its widgets with a queued call.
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
    std::string text; // code-page text, every line break removed
    long status = 0;  // final HTTP status
};

// Session state shared by everything that talks to the services.
class TDM
{
public:
    explicit TDM(ServiceConfig config = ServiceConfig::buildDefaults(),
                 std::shared_ptr<HttpTransport> transport = nullptr,
                 CodePage codePage = CodePage::system());

    // Set once on creation.
    std::string LoginBoxURL;
    std::string LoginAuthURL;
    std::string UserAgent;
    std::string MailBaseURL;

    bool Connected = false;
    std::string CookieString;

    void BindProgress(ProgressBar* bar, ProgressLabel* label);
    void UnbindProgress();

    // One GET or form POST; the answer read back as code-page text with line breaks removed.
    // Throws TransferError (no answer) and EncodingError (answer not UTF-8).
    std::string FetchPage(const std::string& url, bool post, bool includeHeaders, const std::string& postFields,
                          const std::string& referer, const std::string& cookie);
    // The same, also giving the final HTTP status.
    FetchedPage Fetch(const TransferRequest& request);
    // A request with its own options, answered as raw bytes (multipart send, body-only fetch).
    RawResponse Perform(const TransferRequest& request);

    // Progress callback of every transfer: shows upload figures while uploading, else download.
    void ShowTransferProgress(const TransferProgress& progress);

    const ServiceConfig& config() const { return config_; }
    const CodePage& codePage() const { return codePage_; }
    HttpTransport& transport() { return *transport_; }

private:
    ServiceConfig config_;
    std::shared_ptr<HttpTransport> transport_;
    CodePage codePage_;
    std::mutex progressMutex_; // the compose window binds on the GUI thread; transfers report on the worker
    ProgressBar* progressBar_ = nullptr;
    ProgressLabel* progressLabel_ = nullptr;
};

// Percent-encodes ":" and "/" (the form the continue addresses take).
std::string EncodeContinueUrl(std::string_view url);

} // namespace tarnbox::core
