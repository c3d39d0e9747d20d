// The invitation service: a cookie on GET, one answer per POST by a fixed order of rules.
#include "service/Address.h"
#include "service/Routes.h"
#include "service/Store.h"
#include "service/Text.h"

#include <chrono>

namespace tarnbox::service {

namespace {

constexpr std::size_t kMaxCookies = 10000;

// A steady clock never jumps when the system time is set, so the intervals between polls stay
// true. Its readings mean nothing outside this process's run and are kept in memory only.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The body goes in as markup without escaping, so callers must pass only text made here, never
// posted input.
std::string page(const std::string& body)
{
    return "<html><head><title>Invite sharing</title></head><body>" + body + "</body></html>";
}

// The address as the form sent it: "email=" and the rest, percent-decoded; a "+" stays a "+",
// since readers post addresses without encoding them.
std::string postedAddress(const std::string& body)
{
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string_view item = std::string_view(body).substr(pos, end - pos);
        if (item.rfind("email=", 0) == 0) {
            return trim(percentDecode(item.substr(6), false));
        }
        pos = end + 1;
    }
    return "";
}

// Pages of the time wrote the apostrophe every way; a fault picks the spelling.
std::string apostrophe(Context& ctx)
{
    // Without enabled faults nothing is taken, and the value falls back to 0, the plain
    // apostrophe.
    const auto quote =
        ctx.options.enableFaults ? ctx.faults.take(Fault::InviteQuote, "/gmailomatic.php") : std::nullopt;
    switch (quote.value_or(0)) {
    case 1:
        return "\u2019";
    case 2:
        return "&#39;";
    case 3:
        return "&rsquo;";
    default:
        return "'";
    }
}

// The answer texts never repeat the posted address: a word in it must not change the answer.
std::string answer(Context& ctx, const std::string& cookie, const std::string& address)
{
    auto conn = ctx.db.acquire();
    Store store(*conn);
    Transaction tx(*conn);
    // Every poll counts for the flood rule, whatever the answer it gets.
    bool flooding = true;
    {
        // The setting is in seconds: the default 10 becomes 10000 ms. It is read before the lock,
        // which then covers only the cookie map.
        const std::int64_t interval = store.settingInt("invite-interval", 10) * 1000;
        std::lock_guard lock(ctx.inviteMutex);
        auto found = ctx.inviteCookies.find(cookie);
        if (found != ctx.inviteCookies.end()) {
            const std::int64_t now = nowMs();
            // A stored 0 means the cookie has not polled yet, so its first poll passes. An unknown
            // cookie never gets here and keeps flooding true. As refused polls are stored too,
            // waiting starts anew: with 10 s, polls at 50 s, 57 s and 62 s get the last two
            // refused, since 62 is only 5 s after 57.
            flooding = found->second != 0 && now - found->second < interval;
            found->second = now;
        }
    }
    if (store.settingInt("invites-free", 0) <= 0) {
        return "Sorry, there are not enough invites available right now. Please try again later.";
    }
    // The fault is asked only when the real rule did not strike, so a limited number of uses is
    // not spent on polls refused anyway.
    if (flooding || (ctx.options.enableFaults && ctx.faults.take(Fault::InviteFlood, "/gmailomatic.php"))) {
        return "You are asking too often, or with a cookie we do not know: flood protection is on. Please wait "
               "and reload the page.";
    }
    // Lower-cased for the lookup and the insert alike, so another spelling of the same address in
    // capitals gets no second invitation.
    const std::string key = toLower(address);
    {
        Query q(*conn, "SELECT 1 FROM invite_served WHERE address=?1");
        q.with(key);
        if (q.next()) {
            return "Our records show that we" + apostrophe(ctx) +
                   "ve already sent you an invite. Please use another address.";
        }
    }
    // Stands before the update so that a malformed address uses up no invitation.
    if (!isPlausibleAddress(address)) {
        return "Error: that is not a valid e-mail address.";
    }
    // The condition tests the count again as it is lowered, so it cannot fall below 0: 1 becomes
    // 0, and after that no row matches.
    if (Query(*conn, "UPDATE settings SET value=CAST(value AS INTEGER)-1 WHERE key='invites-free' AND "
                     "CAST(value AS INTEGER)>0")
            .run() != 1) {
        return "Sorry, there are not enough invites available right now. Please try again later.";
    }
    Query(*conn, "INSERT INTO invite_served(address, served) VALUES(?1, strftime('%s','now'))").with(key).run();
    // The lowered count and the served address are committed together; the refusals above return
    // without reaching this.
    tx.commit();
    return "Invitation sent! Look in your mailbox for the message that lets you open your account.";
}

} // namespace

// The GET must come first: it enters the cookie in the map that the POST looks it up in.
void registerInviteRoutes(httplib::Server& server, Context& ctx)
{
    server.Get("/gmailomatic.php", guarded(ctx, [&ctx](const httplib::Request&, httplib::Response& res) {
                   const std::string cookie = randomHex(16);
                   {
                       std::lock_guard lock(ctx.inviteMutex);
                       // At the limit all cookies are dropped at once, which bounds the map; a
                       // page loaded before that must be loaded again for a cookie the POST knows.
                       if (ctx.inviteCookies.size() >= kMaxCookies) {
                           ctx.inviteCookies.clear();
                       }
                       ctx.inviteCookies.emplace(cookie, 0);
                   }
                   res.set_header("Set-Cookie", "gmo=" + cookie + "; Path=/; HttpOnly");
                   sendHtml(res, 200,
                            page("<h1>Invite sharing</h1><form method=\"post\" action=\"/gmailomatic.php\">"
                                 "Your e-mail address: <input type=\"text\" name=\"email\">"
                                 "<input type=\"submit\" value=\"Ask for an invite\"></form>"));
               }));
    server.Post("/gmailomatic.php", guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
                    const std::string text = answer(ctx, cookieValue(req, "gmo"), postedAddress(req.body));
                    sendHtml(res, 200, page("<p>" + text + "</p>"));
                }));
}

} // namespace tarnbox::service
