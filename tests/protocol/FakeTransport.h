#pragma once

// A recording HttpTransport for protocol tests: every request is kept, and queued answers (or
// transfer errors) are played back in order. A request with no answer queued fails the test
// with std::logic_error, so an unexpected extra request never goes unnoticed.

#include "core/Transfer.h"
#include "core/tbDM.h"

#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnbox::testing {

class FakeTransport : public core::HttpTransport
{
public:
    struct Exchange
    {
        core::TransferRequest request;
        // Content of each multipart file part as it was when the request went out, by part name.
        std::map<std::string, std::string> files;
        bool progressGiven = false;
    };

    // Queue raw response bytes (headers included if the test wants them) with a final status.
    FakeTransport& answer(std::string bytes, long status = 200)
    {
        answers_.emplace_back(core::RawResponse{std::move(bytes), status, {}});
        return *this;
    }
    // Queue a failure of the transfer itself.
    FakeTransport& fail(std::string reason, bool connectPhase, int curlCode = 7)
    {
        answers_.emplace_back(Failure{std::move(reason), connectPhase, curlCode});
        return *this;
    }

    // Queue an answer that arrives from another address (the end of a redirect chain).
    FakeTransport& answerFrom(std::string finalUrl, std::string bytes, long status = 200)
    {
        answers_.emplace_back(core::RawResponse{std::move(bytes), status, std::move(finalUrl)});
        return *this;
    }

    core::RawResponse perform(const core::TransferRequest& request, const core::ProgressCallback& progress,
                              std::stop_token stop) override
    {
        if (stop.stop_requested())
            throw core::TransferCancelled(core::HostOf(request.url));
        Exchange exchange{request, {}, static_cast<bool>(progress)};
        for (const core::FormPart& part : request.multipart) {
            if (part.filePath.empty())
                continue;
            std::ifstream in(part.filePath, std::ios::binary);
            if (!in)
                throw core::TransferError(core::HostOf(request.url), "cannot read " + part.filePath, 26, true);
            exchange.files[part.name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        exchanges.push_back(std::move(exchange));
        if (answers_.empty())
            throw std::logic_error("FakeTransport: no answer queued for " + request.url);
        auto next = std::move(answers_.front());
        answers_.pop_front();
        if (auto* failure = std::get_if<Failure>(&next))
            throw core::TransferError(core::HostOf(request.url), failure->reason, failure->curlCode,
                                      failure->connectPhase);
        auto response = std::get<core::RawResponse>(std::move(next));
        if (response.finalUrl.empty())
            response.finalUrl = request.url;
        return response;
    }

    std::size_t pending() const { return answers_.size(); }

    std::vector<Exchange> exchanges;

private:
    struct Failure
    {
        std::string reason;
        bool connectPhase;
        int curlCode;
    };
    std::deque<std::variant<core::RawResponse, Failure>> answers_;
};

// Response bytes as header capture gives them: status line, header lines, blank line, body.
inline std::string HttpAnswer(const std::vector<std::string>& headers, const std::string& body,
                              const std::string& statusLine = "HTTP/1.1 200 OK")
{
    std::string out = statusLine + "\r\n";
    for (const std::string& header : headers)
        out += header + "\r\n";
    return out + "\r\n" + body;
}

// A TDM on made-up hosts whose every request goes to the fake.
inline std::unique_ptr<core::TDM> MakeFakeTDM(std::shared_ptr<FakeTransport> transport,
                                              core::CodePage codePage = core::CodePage::system())
{
    core::ServiceConfig config{"accounts.test", "mail.test", "site.test", ""};
    return std::make_unique<core::TDM>(std::move(config), std::move(transport), codePage);
}

} // namespace tarnbox::testing
