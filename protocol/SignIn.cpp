#include "SignIn.h"

#include "Pcre.h"
#include "UrlEncode.h"

#include "core/TimeZone.h"
#include "core/Wipe.h"

#include <algorithm>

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

namespace {

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// An IPv4 or IPv6 literal, which matches no domain but itself.
bool IsAddress(std::string_view host)
{
    if (host.find(':') != std::string_view::npos || host.starts_with('['))
        return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::vector<std::string_view> SplitCookies(std::string_view cookies)
{
    std::vector<std::string_view> parts;
    for (std::size_t from = 0; !cookies.empty() && from <= cookies.size();) {
        const std::size_t semicolon = std::min(cookies.find(';', from), cookies.size());
        parts.push_back(cookies.substr(from, semicolon - from));
        from = semicolon + 1;
    }
    return parts;
}

} // namespace

bool CookieDomainMatches(std::string_view line, std::string_view host)
{
    const std::size_t colon = line.find(':');
    std::string_view rest = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    std::string_view domain;
    bool named = false;
    // The first part is name=value; the attributes follow, each after a ";".
    for (std::size_t semicolon = rest.find(';'); semicolon != std::string_view::npos; semicolon = rest.find(';')) {
        rest.remove_prefix(semicolon + 1);
        const std::string_view attribute = Trimmed(rest.substr(0, rest.find(';')));
        const std::size_t equals = attribute.find('=');
        if (Lower(Trimmed(attribute.substr(0, equals))) != "domain")
            continue;
        domain = equals == std::string_view::npos ? std::string_view{} : Trimmed(attribute.substr(equals + 1));
        if (domain.starts_with('.'))
            domain.remove_prefix(1);
        named = !domain.empty(); // an empty Domain is ignored: the cookie stays the host's own
    }
    if (!named)
        return true;
    const std::string d = Lower(domain);
    const std::string h = Lower(host);
    if (h == d)
        return true;
    return !IsAddress(h) && h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

std::string DropForeignCookies(std::string_view cookies, const std::vector<core::SetCookieHeader>& headers)
{
    std::vector<std::string_view> kept = SplitCookies(cookies);
    for (const core::SetCookieHeader& header : headers) {
        if (CookieDomainMatches(header.line, header.host))
            continue;
        // Every cookie the literal cuts take from this line, one named inside it included.
        const std::string foreign = CollectCookies(header.line + ";");
        for (const std::string_view cookie : SplitCookies(foreign))
            if (const auto at = std::find(kept.begin(), kept.end(), cookie); at != kept.end())
                kept.erase(at);
    }
    std::string out;
    for (const std::string_view cookie : kept) {
        if (!out.empty())
            out += ';';
        out += cookie;
    }
    return out;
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
    const std::string continueUrl = core::EncodeContinueUrl(mailBaseUrl);
    std::string body;
    // Room for the worst case up front: a buffer that grows leaves a copy of the password behind.
    body.reserve(64 + 3 * (userName.size() + password.size()) + continueUrl.size());
    body = "service=mail&Email=";
    AppendPercentEncoded(userName, body);
    body += "&Passwd=";
    AppendPercentEncoded(password, body);
    body += "&null=Sign%20in&continue=";
    body += continueUrl;
    return body;
}

std::string TimeZoneCookie(int hours)
{
    return ";TZ=" + std::to_string(core::TimeZoneCookieMinutes(hours));
}

std::string TimeZoneCookieOfMinutes(int minutesWest)
{
    return ";TZ=" + std::to_string(minutesWest);
}

void ReplaceTimeZoneCookie(std::string& cookies, int minutesWest)
{
    const std::size_t at = cookies.rfind(";TZ=");
    if (at != std::string::npos && cookies.find(';', at + 1) == std::string::npos)
        cookies.erase(at);
    cookies += TimeZoneCookieOfMinutes(minutesWest);
}

SignInCredentials::~SignInCredentials()
{
    core::Wipe(Password);
}

SignInCredentials ReadSignInCredentials(const core::IniFile& ini, core::PasswordStore& store)
{
    const core::LoginSettings settings = core::ReadLoginSettings(ini, store);
    const int hours = core::ParseTimeZone(settings.TZ);
    core::TimeZoneCookieMinutes(hours); // refuses a zone whose minutes do not fit
    SignInCredentials credentials{settings.Username, settings.Password, hours, std::nullopt};
    if (settings.LocalTimeZone)
        credentials.TimeZoneMinutesWest = -core::LocalOffsetMinutes();
    return credentials;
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
        core::TransferRequest first;
        first.url = dm_.LoginAuthURL;
        first.post = true;
        first.includeHeaders = true;
        first.referer = dm_.LoginBoxURL;
        first.stayOnHost = true; // the credentials go to the account service and nowhere else
        first.sessionPage = true;
        const core::WipeOnExit wipeForm(first.postFields); // however the post ends
        std::string zoneCookie;
        {
            SignInCredentials credentials = hooks_.readCredentials();
            if (credentials.Username.empty() || credentials.Password.empty()) {
                if (hooks_.openAccountWindow)
                    hooks_.openAccountWindow();
                const SignInCredentials again = hooks_.readCredentials();
                credentials.Username = again.Username;
                core::Wipe(credentials.Password);
                credentials.Password = again.Password;
                if (credentials.Username.empty() || credentials.Password.empty())
                    return finish(SignInOutcome::Kind::MissingCredentials, kLoginFailed);
            }
            zoneCookie = credentials.TimeZoneMinutesWest ? TimeZoneCookieOfMinutes(*credentials.TimeZoneMinutesWest)
                                                         : TimeZoneCookie(credentials.TimeZoneHours);
            first.postFields = SignInFormBody(credentials.Username, credentials.Password, dm_.MailBaseURL);
        } // the plain password goes here; the form that holds it encoded, once it is posted
        auto firstPage = fetch(first);
        core::Wipe(first.postFields);
        if (!firstPage)
            return outcome_;
        if (firstPage->text.find("errormsg") != std::string::npos) {
            dm_.Connected = false;
            return finish(SignInOutcome::Kind::Rejected, kRejected);
        }
        if (!accepted(*firstPage, first.url))
            return outcome_;

        report("Processing the Cookie");
        outcome_.cookieBuffer = DropForeignCookies(CollectCookies(firstPage->text), firstPage->setCookies);

        core::TransferRequest second;
        second.url = dm_.MailBaseURL + "?_sgh=" + CutSessionCode(firstPage->text);
        second.includeHeaders = true;
        second.referer = dm_.LoginBoxURL;
        second.cookie = *outcome_.cookieBuffer;
        second.sessionPage = true;
        const auto secondPage = fetch(second);
        if (!secondPage || !accepted(*secondPage, second.url))
            return outcome_;

        report("Processing the Server Cookie");
        outcome_.cookieBuffer =
            DropForeignCookies(CollectCookies(secondPage->text), secondPage->setCookies) + zoneCookie;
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
            outcome_.failure = e.limit() == core::TransferLimit::None ? Failure::Unreachable : Failure::Unreadable;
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
