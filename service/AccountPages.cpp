// The account service: the sign-in box and its form post.
#include "service/Auth.h"
#include "service/Routes.h"
#include "service/Store.h"
#include "service/Text.h"

namespace tarnbox::service {

namespace {

// Serves the first visit and both failed posts. The typed name and the error text pass through
// htmlText, while errorId goes in as it stands, so callers give it fixed literals. An empty error
// leaves out the message row, and errorId is then unused. The password field always comes back
// blank.
std::string signInForm(const std::string& errorId, const std::string& error, const std::string& email)
{
    std::string html = "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"
                       "<title>Sign in</title></head><body>"
                       "<form id=\"gaia_loginform\" action=\"ServiceLoginBoxAuth\" method=\"post\">"
                       "<input type=\"hidden\" name=\"service\" value=\"mail\">"
                       "<input type=\"hidden\" name=\"continue\" value=\"\">"
                       "<table><tr><td>Username:</td><td><input type=\"text\" name=\"Email\" value=\"" +
                       htmlText(email) +
                       "\"></td></tr>"
                       "<tr><td>Password:</td><td><input type=\"password\" name=\"Passwd\"></td></tr>";
    if (!error.empty()) {
        html += "<tr><td colspan=\"2\"><div class=\"errormsg\" id=\"" + errorId + "\">" + htmlText(error) +
                "</div></td></tr>";
    }
    html += "<tr><td></td><td><input type=\"submit\" name=\"null\" value=\"Sign in\"></td></tr></table></form>"
            "</body></html>";
    return html;
}

// The password check, slowed for an account or address that keeps failing it. A check refused for
// its wait looks like any wrong password.
bool passwordAccepted(Context& ctx, const httplib::Request& req, const std::string& email,
                      const std::optional<Account>& account, const std::string& password)
{
    if (ctx.options.enableFaults) {
        if (const auto wait = ctx.faults.take(Fault::SignInWait, req.path)) {
            ctx.signInThrottle.setFirstWait(*wait > 0 ? *wait : 1000);
        }
    }
    const std::string key = account ? toLower(account->name) : toLower(email);
    if (!ctx.signInThrottle.mayCheck(key, req.remote_addr)) {
        return false;
    }
    if (!account || !verifyPassword(account->passwordHash, password)) {
        ctx.signInThrottle.failed(key, req.remote_addr);
        return false;
    }
    ctx.signInThrottle.succeeded(key);
    return true;
}

// Nothing here is escaped, so a value must not hold a semicolon. Max-Age counts from when the
// browser receives it: kLoginSeconds gives "Max-Age=600".
std::string cookie(const std::string& name, const std::string& value, std::int64_t seconds)
{
    return name + "=" + value + "; Path=/; Max-Age=" + std::to_string(seconds) + "; Secure; HttpOnly";
}

} // namespace

void registerAccountRoutes(httplib::Server& server, Context& ctx)
{
    server.Get("/accounts/ServiceLoginBox", guarded(ctx, [](const httplib::Request&, httplib::Response& res) {
                   sendHtml(res, 200, signInForm("", "", ""));
               }));

    server.Post(
        "/accounts/ServiceLoginBoxAuth", guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
            const std::string email = trim(req.get_param_value("Email"));
            const std::string password = req.get_param_value("Passwd");
            if (email.empty() || password.empty()) {
                sendHtml(res, 200, signInForm("errormsg_0_Email", "Enter your username and password.", email));
                return;
            }
            auto conn = ctx.db.acquire();
            Store store(*conn);
            auto account = store.findAccount(email);
            const bool refused = ctx.options.enableFaults && ctx.faults.take(Fault::RefuseSignIn, req.path);
            if (refused || !passwordAccepted(ctx, req, email, account, password)) {
                sendHtml(res, 200, signInForm("errormsg_0_Passwd", "Username and password do not match.", email));
                return;
            }
            Sessions sessions(store);
            const std::int64_t now = unixNow();
            sessions.purgeExpired(now);
            const SignIn signIn = sessions.beginSignIn(account->id, now);
            res.set_header("Set-Cookie", cookie("LSID", signIn.loginToken, kLoginSeconds));
            const std::string target = "https://" + mailHostFor(req) + "/gmail?_sgh=" + signIn.code;
            const std::string url =
                "CheckCookie?continue=" + percentEncode(target) + "&service=mail&chtml=LoginDoneHtml";
            sendHtml(res, 200,
                     "<html><head><title>Redirecting</title></head><body>"
                     "<script type=\"text/javascript\"><!--\ntop.location = \"" +
                         url +
                         "\";\n//--></script>"
                         "<noscript><a href=\"" +
                         htmlText(url) + "\">Continue</a></noscript></body></html>");
        }));

    // Where a browser lands after the script: back to the mail service, never elsewhere. The
    // account service of the time answered with a page whose script moves on, not a redirect.
    server.Get("/accounts/CheckCookie", guarded(ctx, [](const httplib::Request& req, httplib::Response& res) {
                   const std::string base = "https://" + mailHostFor(req) + "/gmail";
                   std::string target = req.get_param_value("continue");
                   bool printable = true;
                   for (char ch : target) {
                       printable = printable && ch > ' ' && ch < 0x7F;
                   }
                   if (!printable || target.rfind(base + "?", 0) != 0) {
                       target = base;
                   }
                   sendHtml(res, 200,
                            "<html><head><title>Redirecting</title>"
                            "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"></head><body>"
                            "<script type=\"text/javascript\"><!--\nlocation.replace(" +
                                jsString(target) +
                                ");\n//--></script>"
                                "<noscript><a href=\"" +
                                htmlText(target) + "\">Continue</a></noscript></body></html>");
               }));
}

} // namespace tarnbox::service
