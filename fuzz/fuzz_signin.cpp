// Sign-in answers are outside input: the cookie and "_sgh" cuts, the token pattern, the Domain check
// of each Set-Cookie line and the whole sign-in over a transport that answers with the fuzz input
// (its Set-Cookie lines as the headers) must never crash.

#include "core/tbDM.h"
#include "protocol/SignIn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace tarnbox;

// Answers each request with status 200, the same fuzz bytes as the body and the request's own URL,
// so a whole sign-in runs without a network.
class EchoTransport : public core::HttpTransport
{
public:
    explicit EchoTransport(std::string bytes) : bytes_(std::move(bytes)) {}
    core::RawResponse perform(const core::TransferRequest& request, const core::ProgressCallback&,
                              std::stop_token) override
    {
        core::RawResponse response{bytes_, 200, request.url};
        // Cookies are filed under the host names given to the TDM below: accounts.test for a URL
        // holding "accounts.", otherwise mail.test.
        const std::string host = request.url.find("accounts.") != std::string::npos ? "accounts.test" : "mail.test";
        for (std::size_t at = 0; at < bytes_.size();) {
            // A last line without a newline makes find return npos; the clamp to size() gives it
            // an end, and at then steps past it and stops the loop.
            const std::size_t end = std::min(bytes_.find('\n', at), bytes_.size());
            const std::string_view line = std::string_view(bytes_).substr(at, end - at);
            if (line.starts_with("Set-Cookie:"))
                response.setCookies.push_back({host, std::string(line)});
            at = end + 1;
        }
        return response;
    }

private:
    std::string bytes_;
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string cookies = protocol::CollectCookies(text);
    Check(cookies.size() <= text.size());

    const std::string code = protocol::CutSessionCode(text);
    // An empty code passes, since an empty string is found at 0; any other must be one unbroken
    // piece of the input.
    Check(text.find(code) != std::string_view::npos);

    const std::string kept = protocol::DropForeignCookies(cookies, {{"mail.test", std::string(text)}});
    Check(kept.size() <= cookies.size());
    // The whole input served as the one Set-Cookie line from mail.test, so when its Domain fits
    // that host no cookie may be dropped.
    Check(protocol::CookieDomainMatches(text, "mail.test") ? kept == cookies : true);
    protocol::CookieDomainMatches(text, "127.0.0.1");

    const std::string token = protocol::ExtractActionToken(text);
    Check(token.find(';') == std::string::npos);
    Check(text.find(token) != std::string_view::npos);

    core::TDM dm(core::ServiceConfig{"accounts.test", "mail.test", "site.test", ""},
                 std::make_shared<EchoTransport>(std::string(text)));
    protocol::SignInHooks hooks;
    hooks.readCredentials = [] { return protocol::SignInCredentials{"ann", "pw", 8}; };
    const protocol::SignInOutcome outcome = protocol::SignIn(dm, hooks);
    // Holds one way only: a Connected outcome needs dm.Connected set, while other outcomes leave
    // the flag unchecked.
    Check(outcome.kind != protocol::SignInOutcome::Kind::Connected || dm.Connected);
    return 0;
}
