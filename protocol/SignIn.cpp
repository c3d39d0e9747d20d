#include "SignIn.h"

#include "Pcre.h"
#include "UrlEncode.h"

#include "core/TimeZone.h"

namespace tarnbox::protocol {

namespace {

constexpr std::string_view kSetCookie = "Set-Cookie";
constexpr std::size_t kSetCookiePrefix = 12; // "Set-Cookie: "
constexpr std::string_view kLocationMarker = "top.location = \"";
constexpr std::string_view kSessionKey = "_sgh%3D";

// Text from `from` up to but not including the last character (empty when nothing is left).
std::string_view FromDroppingLast(std::string_view text, std::size_t from)
{
    if (from + 1 >= text.size())
        return {};
    return text.substr(from, text.size() - 1 - from);
}

const std::string kConnecting = "Start Connecting!";
const std::string kLoginFailed = "Login Failed.";
const std::string kRejected = "Login Failed. Please check your username and password.";

} // namespace

std::string CollectCookies(std::string_view text)
{
    std::string result;
    for (std::size_t at = text.find(kSetCookie); at != std::string_view::npos; at = text.find(kSetCookie)) {
        text = FromDroppingLast(text, at);
        const std::size_t semicolon = text.find(';');
        if (semicolon == std::string_view::npos)
            break;
        const std::string_view value = semicolon > kSetCookiePrefix
                                           ? text.substr(kSetCookiePrefix, semicolon - kSetCookiePrefix)
                                           : std::string_view{};
        text = FromDroppingLast(text, semicolon);
        if (!result.empty())
            result += ';';
        result += value;
    }
    return result;
}

void ExtractActionToken(std::string_view cookieString, std::string& token)
{
    static const Pcre pattern(".*GMAIL_AT=(.*?);.*");
    if (const auto match = pattern.search(cookieString))
        token.assign(match->groups.at(1));
}

std::string ExtractActionToken(std::string_view cookieString)
{
    std::string token;
    ExtractActionToken(cookieString, token);
    return token;
}

std::string CutSessionCode(std::string_view response)
{
    // From the script's assignment to the end (less the last character), or everything.
    const std::size_t marker = response.find(kLocationMarker);
    const std::string_view a = marker == std::string_view::npos ? response : FromDroppingLast(response, marker);

    // The quoted address after the marker, up to the first ";" (closing quotation mark kept).
    const std::size_t semicolon = a.find(';');
    const std::string_view b = semicolon == std::string_view::npos || semicolon <= kLocationMarker.size()
                                   ? std::string_view{}
                                   : a.substr(kLocationMarker.size(), semicolon - kLocationMarker.size());

    // After the key, less the closing quotation mark. Without the key the cut still skips the
    // first six characters, as the position arithmetic gives.
    const std::size_t key = b.find(kSessionKey);
    const std::size_t from = key == std::string_view::npos ? kSessionKey.size() - 1 : key + kSessionKey.size();
    const std::string_view c = FromDroppingLast(b, from);

    const std::size_t amp = c.find('&');
    return amp == std::string_view::npos ? std::string{} : std::string(c.substr(0, amp));
}

std::string SignInFormBody(std::string_view userName, std::string_view password, std::string_view mailBaseUrl)
{
    std::string body = "service=mail&Email=";
    body += PercentEncode(userName);
    body += "&Passwd=";
    body += PercentEncode(password);
    body += "&null=Sign%20in&continue=";
    body += core::EncodeContinueUrl(mailBaseUrl);
    return body;
}

std::string TimeZoneCookie(int hours)
{
    return ";TZ=" + std::to_string(core::TimeZoneCookieMinutes(hours));
}

SignInCredentials ReadSignInCredentials(const core::IniFile& ini, core::PasswordStore& store)
{
    const core::LoginSettings settings = core::ReadLoginSettings(ini, store);
    const int hours = core::ParseTimeZone(settings.TZ);
    core::TimeZoneCookieMinutes(hours); // refuses a zone whose minutes do not fit
    return SignInCredentials{settings.Username, settings.Password, hours};
}

namespace {

class SignInRun
{
public:
    SignInRun(core::TDM& dm, const SignInHooks& hooks, const core::TransferControl& control)
        : dm_(dm), hooks_(hooks), control_(control)
    {}

    SignInOutcome run()
    {
        report(kConnecting);
        SignInCredentials credentials = hooks_.readCredentials();
        if (credentials.Username.empty() || credentials.Password.empty()) {
            if (hooks_.openAccountWindow)
                hooks_.openAccountWindow();
            const SignInCredentials again = hooks_.readCredentials();
            credentials.Username = again.Username;
            credentials.Password = again.Password;
            if (credentials.Username.empty() || credentials.Password.empty())
                return finish(SignInOutcome::Kind::MissingCredentials, kLoginFailed);
        }

        core::TransferRequest first;
        first.url = dm_.LoginAuthURL;
        first.post = true;
        first.includeHeaders = true;
        first.postFields = SignInFormBody(credentials.Username, credentials.Password, dm_.MailBaseURL);
        first.referer = dm_.LoginBoxURL;
        const auto firstPage = fetch(first);
        if (!firstPage)
            return outcome_;
        if (firstPage->text.find("errormsg") != std::string::npos) {
            dm_.Connected = false;
            return finish(SignInOutcome::Kind::Rejected, kRejected);
        }
        if (!accepted(*firstPage, first.url))
            return outcome_;

        report("Processing the Cookie");
        outcome_.cookieBuffer = CollectCookies(firstPage->text);

        core::TransferRequest second;
        second.url = dm_.MailBaseURL + "?_sgh=" + CutSessionCode(firstPage->text);
        second.includeHeaders = true;
        second.referer = dm_.LoginBoxURL;
        second.cookie = *outcome_.cookieBuffer;
        const auto secondPage = fetch(second);
        if (!secondPage || !accepted(*secondPage, second.url))
            return outcome_;

        report("Processing the Server Cookie");
        outcome_.cookieBuffer = CollectCookies(secondPage->text) + TimeZoneCookie(credentials.TimeZoneHours);
        dm_.CookieString = *outcome_.cookieBuffer;
        dm_.Connected = true;
        return finish(SignInOutcome::Kind::Connected, "Connected!");
    }

private:
    void report(const std::string& text)
    {
        outcome_.status = text;
        if (hooks_.status)
            hooks_.status(text);
    }

    SignInOutcome finish(SignInOutcome::Kind kind, const std::string& text)
    {
        outcome_.kind = kind;
        report(text);
        return outcome_;
    }

    // A request that got no readable answer ends the sign-in as failed, with the reason.
    std::optional<core::FetchedPage> fetch(const core::TransferRequest& request)
    {
        try {
            return dm_.Fetch(request, control_);
        } catch (const core::TransferError& e) {
            outcome_.failure = Failure::Unreachable;
            finish(SignInOutcome::Kind::Failed, kLoginFailed + " " + e.what());
        } catch (const core::EncodingError& e) {
            outcome_.failure = Failure::Unreadable;
            finish(SignInOutcome::Kind::Failed, kLoginFailed + " " + e.what());
        }
        return std::nullopt;
    }

    // An HTTP error status is a failed request too, whatever the page says.
    bool accepted(const core::FetchedPage& page, const std::string& url)
    {
        if (page.status < 400)
            return true;
        outcome_.failure = Failure::HttpStatus;
        outcome_.httpStatus = page.status;
        finish(SignInOutcome::Kind::Failed,
               kLoginFailed + " " + core::HostOf(url) + " answered HTTP " + std::to_string(page.status) + ".");
        return false;
    }

    core::TDM& dm_;
    const SignInHooks& hooks_;
    const core::TransferControl& control_;
    SignInOutcome outcome_;
};

} // namespace

SignInOutcome SignIn(core::TDM& dm, const SignInHooks& hooks, const core::TransferControl& control)
{
    return SignInRun(dm, hooks, control).run();
}

} // namespace tarnbox::protocol
