#pragma once

#include "Failure.h"
#include "core/LoginSettings.h"
#include "core/tbDM.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::protocol {

// The "Set-Cookie" values of a line-less response text, each cut at its first ";", joined by ";".
// The cuts are deliberately literal: a header value runs to the next ";" even across what were
// header boundaries, and "Set-Cookie" is found in the body as well.
std::string CollectCookies(std::string_view responseText);

// Whether the host may set the cookie of this "Set-Cookie" header line: its Domain attribute (the
// last one, a leading dot dropped) names the host or, for a host name, a domain the host lies in.
// A cookie without one is the host's own. Host names compare without regard to case.
bool CookieDomainMatches(std::string_view setCookieLine, std::string_view host);

// The cookie string less the cookies whose "Set-Cookie" header named a domain that its host may not
// set cookies for: each such header takes out, once each, the cookies CollectCookies cuts from it.
std::string DropForeignCookies(std::string_view cookies, const std::vector<core::SetCookieHeader>& headers);

// The value of the last "GMAIL_AT=" in the cookie string that has a ";" after it. On no match
// the token keeps what it held.
void ExtractActionToken(std::string_view cookieString, std::string& token);
// The same, starting from an empty token.
std::string ExtractActionToken(std::string_view cookieString);

// The continuation code ("_sgh") cut out of the sign-in answer's top.location script; whatever
// the cuts yield (often empty) when the answer has no such script.
std::string CutSessionCode(std::string_view signInResponse);

// The form posted to the account service: user and password percent-encoded, the continue
// address with ":" and "/" encoded.
std::string SignInFormBody(std::string_view userName, std::string_view password, std::string_view mailBaseUrl);

// ";TZ=" and the minutes west of UTC for a zone of `hours` east ("+8" gives ";TZ=-480"), from
// core::TimeZoneCookieMinutes; throws core::SettingsError where that refuses the zone.
std::string TimeZoneCookie(int hours);
// ";TZ=" and these minutes west of UTC.
std::string TimeZoneCookieOfMinutes(int minutesWest);
// Puts ";TZ=" and these minutes in place of the time-zone cookie at the end of a cookie string
// (or after it, when it has none), so a session takes a new zone without signing in again.
void ReplaceTimeZoneCookie(std::string& cookies, int minutesWest);

// What the sign-in needs from the settings file. TimeZoneHours is already converted: a reader
// throws (with "'%s' is not a valid integer value") when the stored zone is not a whole number.
struct SignInCredentials
{
    SignInCredentials() = default;
    SignInCredentials(const std::string& user, const std::string& password, int hours,
                      std::optional<int> minutesWest = std::nullopt)
        : Username(user), Password(password), TimeZoneHours(hours), TimeZoneMinutesWest(minutesWest)
    {}
    SignInCredentials(const SignInCredentials&) = default;
    SignInCredentials& operator=(const SignInCredentials&) = default;

    std::string Username;
    std::string Password; // wiped when the credentials go
    int TimeZoneHours = 8;
    // This computer's offset at the time of reading, in minutes west, when the settings ask for
    // it; it then goes in place of the hours.
    std::optional<int> TimeZoneMinutesWest;
    ~SignInCredentials();
};

// "Username", "Password" (unprotected) and "TZ" of setting.ini in one reading, the zone converted
// at once. Throws core::SettingsError for a zone that is not a whole number.
SignInCredentials ReadSignInCredentials(const core::IniFile& ini, core::PasswordStore& store);

struct SignInHooks
{
    // Reads the credentials; called once, and once more after openAccountWindow when they are
    // incomplete (only Username and Password of that second reading are used). May throw.
    std::function<SignInCredentials()> readCredentials;
    // Asks the user for an account (the GUI opens its account window, without waiting). May be empty.
    std::function<void()> openAccountWindow;
    // Each status text as the sign-in reaches it. May be empty.
    std::function<void(const std::string&)> status;
};

struct SignInOutcome
{
    enum class Kind {
        Connected,          // "Connected!": TDM::CookieString set, TDM::Connected true
        MissingCredentials, // "Login Failed.": nothing sent
        Rejected,           // "Login Failed. Please check your username and password.": TDM::Connected false
        Failed,             // "Login Failed. <reason>": a request failed; TDM::Connected unchanged
    };
    Kind kind = Kind::Failed;
    Failure failure = Failure::None; // what went wrong when kind is Failed
    long httpStatus = 0;
    std::string status; // the last status text reported
    // The new value of the caller's CookieBuffer, when the sign-in got far enough to change it
    // (a sign-in that fails after the first answer leaves that answer's cookies here).
    std::optional<std::string> cookieBuffer;
};

// Signs in against the account and mail services of `dm`: posts the sign-in form, follows the
// answer's script to the mail service and collects the cookies of both answers. The password
// lives only until the form is posted; the form itself is wiped once the answer is in. A redirect
// of the post to another host fails the sign-in, and a cookie set for a domain its host may not
// set is dropped. Exceptions of
// readCredentials (an invalid time zone) leave the sign-in before anything is sent.
SignInOutcome SignIn(core::TDM& dm, const SignInHooks& hooks, const core::TransferControl& control = {});

} // namespace tarnbox::protocol
