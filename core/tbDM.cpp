#include "tbDM.h"
#include "Paths.h"
#include "core/ServiceHosts.h"

#include <filesystem>
#include <system_error>

namespace tarnbox::core {

ServiceConfig ServiceConfig::buildDefaults()
{
    ServiceConfig config{built::kAccountHost, built::kMailHost, built::kSiteHost, built::kCaBundle};
    if (config.caBundle.empty()) {
        // A build made for installing names no CA of its own: it trusts the CA of the installed
        // tarnbox-service, once that service has made one.
        try {
            const std::filesystem::path ca = ServiceDataFolder() / "ca.pem";
            std::error_code ec;
            if (std::filesystem::is_regular_file(ca, ec))
                config.caBundle = ca.string();
        } catch (const SettingsError&) {
            // No home folder: the system store it is.
        }
    }
    return config;
}

ServiceConfig ServiceConfig::load(const IniFile& ini)
{
    ServiceConfig config = buildDefaults();
    // One snapshot serves all four keys, so they come from the same reading of the file.
    const IniFile::Snapshot file = ini.Read();
    auto take = [&file](std::string_view key, std::string& field) {
        if (std::string value = file.ReadString("Service", key, ""); !value.empty())
            field = std::move(value);
    };
    take("AccountHost", config.accountHost);
    take("MailHost", config.mailHost);
    take("SiteHost", config.siteHost);
    take("CABundle", config.caBundle);
    return config;
}

std::string EncodeContinueUrl(std::string_view url)
{
    std::string out;
    out.reserve(url.size() + 16);
    for (char c : url) {
        if (c == ':')
            out += "%3A";
        else if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    return out;
}

TDM::TDM(ServiceConfig config, std::shared_ptr<HttpTransport> transport, CodePage codePage)
    : config_(std::move(config)), transport_(std::move(transport)), codePage_(codePage)
{
    // Without a transport given, the object makes its own libcurl one; only the CA bundle is
    // passed, so the timeouts keep their defaults.
    if (!transport_)
        transport_ = std::make_shared<CurlTransport>(TlsSettings{config_.caBundle});
    const std::string mailBase = "https://" + config_.mailHost + "/gmail";
    LoginBoxURL = "https://" + config_.accountHost +
                  "/accounts/ServiceLoginBox?service=mail&continue=" + EncodeContinueUrl(mailBase);
    LoginAuthURL = "https://" + config_.accountHost + "/accounts/ServiceLoginBoxAuth";
    UserAgent = "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.4b) Gecko/20040612 Mozilla Firebird/0.9";
    MailBaseURL = mailBase;
}

// With a 40 ms interval, changed figures at 0, 10 and 45 ms give true, false, true. A refused
// report leaves the stored figures and time alone, so the next one is measured against the last
// one shown.
bool ProgressThrottle::due(std::int64_t total, std::int64_t now, std::chrono::steady_clock::time_point at)
{
    if (total == lastTotal_ && now == lastNow_)
        return false; // nothing new to show
    // An unknown total is 0; without the first test every such report would count as finished and
    // skip the interval.
    const bool finished = total > 0 && now >= total;
    if (last_ && !finished && at - *last_ < interval_)
        return false;
    last_ = at;
    lastTotal_ = total;
    lastNow_ = now;
    return true;
}

void TDM::BindProgress(std::shared_ptr<ProgressBar> bar, std::shared_ptr<ProgressLabel> label)
{
    // Both pointers change under one lock, so a report cannot pair the bar of one binding with the
    // label of another.
    std::lock_guard lock(progressMutex_);
    progressBar_ = std::move(bar);
    progressLabel_ = std::move(label);
}

void TDM::UnbindProgress()
{
    BindProgress(nullptr, nullptr);
}

namespace {

struct Figures
{
    std::int64_t total, now;
};

Figures ChooseFigures(const TransferProgress& p)
{
    // Either upload figure is enough: 500 bytes sent of an unknown total gives (0, 500), whatever
    // the download figures say.
    const bool uploading = p.uploadTotal + p.uploadNow != 0;
    return uploading ? Figures{p.uploadTotal, p.uploadNow} : Figures{p.downloadTotal, p.downloadNow};
}

} // namespace

void TDM::ShowTransferProgress(const TransferProgress& p)
{
    const Figures f = ChooseFigures(p);
    std::shared_ptr<ProgressBar> bar;
    std::shared_ptr<ProgressLabel> label;
    {
        std::lock_guard lock(progressMutex_);
        bar = progressBar_;
        label = progressLabel_;
    }
    // Outside the lock: a display that forwards with a blocking call cannot deadlock an Unbind.
    if (bar)
        bar->setRange(f.total, f.now);
    if (label)
        label->setText(ProgressLabelText(f.total, f.now));
}

RawResponse TDM::Perform(const TransferRequest& request, const TransferControl& control)
{
    ProgressThrottle throttle; // one per transfer, used on its thread only
    const ProgressCallback report = [&](const TransferProgress& p) {
        const Figures f = ChooseFigures(p);
        if (!throttle.due(f.total, f.now, std::chrono::steady_clock::now()))
            return true;
        ShowTransferProgress(p);
        if (control.progress)
            control.progress(f.total, f.now);
        return true;
    };
    try {
        return transport_->perform(request, report, control.stop);
    } catch (const TransferError& e) {
        if (e.limit() == TransferLimit::None)
            throw;
        throw TransferError(e.host(), e.reason(), e.limit(), ServiceName(e.host()) + " " + e.reason() + ".");
    }
}

std::string TDM::ServiceName(std::string_view hostPort) const
{
    const std::string url = "https://" + std::string(hostPort) + "/";
    if (SameHost(url, "https://" + config_.mailHost + "/"))
        return "The mail service";
    if (SameHost(url, "https://" + config_.accountHost + "/"))
        return "The account service";
    return std::string(hostPort);
}

FetchedPage TDM::Fetch(const TransferRequest& request, const TransferControl& control)
{
    RawResponse raw = Perform(request, control);
    return FetchedPage{ResponseToText(std::move(raw.bytes), codePage_), raw.status, std::move(raw.finalUrl),
                       std::move(raw.setCookies)};
}

bool TDM::IsSignInAddress(std::string_view url) const
{
    const std::string box = "https://" + config_.accountHost + "/accounts/ServiceLoginBox";
    if (url.size() < box.size() || !SameHost(url, box))
        return false;
    // The path is compared whole or up to "?", so "/accounts/ServiceLoginBoxAuth", which shares
    // the prefix, is not taken for the box.
    const std::size_t path = url.find('/', url.find("://") + 3);
    const std::string_view rest = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    return rest == "/accounts/ServiceLoginBox" || rest.starts_with("/accounts/ServiceLoginBox?");
}

std::string TDM::FetchPage(const std::string& url, bool post, bool includeHeaders, const std::string& postFields,
                           const std::string& referer, const std::string& cookie)
{
    TransferRequest request;
    request.url = url;
    request.post = post;
    request.includeHeaders = includeHeaders;
    request.postFields = postFields;
    request.referer = referer;
    request.cookie = cookie;
    request.sessionPage = true;
    return Fetch(request).text;
}

} // namespace tarnbox::core
