#include "tbDM.h"

namespace tarnbox::core {

ServiceConfig ServiceConfig::buildDefaults()
{
    return ServiceConfig{TARNBOX_ACCOUNT_HOST, TARNBOX_MAIL_HOST, TARNBOX_SITE_HOST, TARNBOX_CA_BUNDLE};
}

ServiceConfig ServiceConfig::load(const IniFile& ini)
{
    ServiceConfig config = buildDefaults();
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
    if (!transport_)
        transport_ = std::make_shared<CurlTransport>(TlsSettings{config_.caBundle});
    const std::string mailBase = "https://" + config_.mailHost + "/gmail";
    LoginBoxURL = "https://" + config_.accountHost + "/accounts/ServiceLoginBox?service=mail&continue=" +
                  EncodeContinueUrl(mailBase);
    LoginAuthURL = "https://" + config_.accountHost + "/accounts/ServiceLoginBoxAuth";
    UserAgent = "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.4b) Gecko/20040612 Mozilla Firebird/0.9";
    MailBaseURL = mailBase;
}

void TDM::BindProgress(ProgressBar* bar, ProgressLabel* label)
{
    std::lock_guard lock(progressMutex_);
    progressBar_ = bar;
    progressLabel_ = label;
}

void TDM::UnbindProgress()
{
    BindProgress(nullptr, nullptr);
}

void TDM::ShowTransferProgress(const TransferProgress& p)
{
    const bool uploading = p.uploadTotal + p.uploadNow != 0;
    const std::int64_t total = uploading ? p.uploadTotal : p.downloadTotal;
    const std::int64_t now = uploading ? p.uploadNow : p.downloadNow;
    std::lock_guard lock(progressMutex_);
    if (progressBar_)
        progressBar_->setRange(total, now);
    if (progressLabel_)
        progressLabel_->setText(ProgressLabelText(total, now));
}

RawResponse TDM::Perform(const TransferRequest& request)
{
    return transport_->perform(request, [this](const TransferProgress& p) { ShowTransferProgress(p); });
}

FetchedPage TDM::Fetch(const TransferRequest& request)
{
    RawResponse raw = Perform(request);
    return FetchedPage{ResponseToText(raw.bytes, codePage_), raw.status};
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
    return Fetch(request).text;
}

} // namespace tarnbox::core
