// The mail service: /gmail with its views, the action form and the compose form.
#include "service/Auth.h"
#include "service/Mail.h"
#include "service/Pages.h"
#include "service/Routes.h"
#include "service/SearchQuery.h"
#include "service/Text.h"

#include <algorithm>

namespace tarnbox::service {

namespace {

struct Signed
{
    MailSession session;
    Account account;
};

void toSignIn(const httplib::Request& req, httplib::Response& res)
{
    const std::string mail = "https://" + mailHostFor(req) + "/gmail";
    res.set_redirect("https://" + accountHostFor(req) +
                     "/accounts/ServiceLoginBox?service=mail&continue=" + percentEncode(mail));
}

std::optional<Signed> signedIn(Store& store, const httplib::Request& req)
{
    Sessions sessions(store);
    auto session = sessions.find(cookieValue(req, "SID"), unixNow());
    if (!session) {
        return std::nullopt;
    }
    auto account = store.accountById(session->accountId);
    if (!account) {
        return std::nullopt;
    }
    return Signed{*session, *account};
}

std::int64_t number(const std::string& text, std::int64_t fallback, std::int64_t low, std::int64_t high)
{
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char ch) { return (ch >= '0' && ch <= '9') || ch == '-'; })) {
        return fallback;
    }
    try {
        return std::clamp<std::int64_t>(std::stoll(text), low, high);
    } catch (const std::exception&) {
        return fallback;
    }
}

Viewer viewerFor(Store& store, const Signed& who, const httplib::Request& req)
{
    Viewer v;
    v.accountId = who.account.id;
    v.address = who.account.name + "@" + store.mailDomain();
    v.now = unixNow();
    v.minutesWest = static_cast<int>(number(cookieValue(req, "TZ"), 0, -24 * 60, 24 * 60));
    return v;
}

void sessionStart(Context& ctx, Store& store, const httplib::Request& req, httplib::Response& res)
{
    Sessions sessions(store);
    auto session =
        sessions.redeem(req.get_param_value("_sgh"), cookieValue(req, "LSID"), unixNow(), ctx.options.sessionSeconds);
    if (!session) {
        sendHtml(res, 403,
                 "<html><body><h1>Sign-in link not valid</h1><p>This sign-in link has already been used or has "
                 "expired. Please sign in again.</p></body></html>");
        return;
    }
    const std::string attributes =
        "; Path=/; Max-Age=" + std::to_string(ctx.options.sessionSeconds) + "; Secure; HttpOnly";
    res.set_header("Set-Cookie", "SID=" + session->sid + attributes);
    res.set_header("Set-Cookie", "GMAIL_AT=" + session->actionToken + attributes);
    sendHtml(res, 200,
             "<html><head><title>Tarnbox Mail</title></head><body><p>You are signed in. "
             "<a href=\"/gmail?search=inbox&amp;view=tl&amp;start=0\">Open the Inbox</a></p></body></html>");
}

// Reads a search's query into the folder; the reader's message when it cannot be understood.
std::string understand(Folder& folder, int minutesWest)
{
    if (folder.kind == Folder::Kind::Label) {
        const auto bad = textProblem(folder.argument);
        return bad ? searchRefusal("the label name: " + *bad) : "";
    }
    if (folder.kind != Folder::Kind::Query) {
        return "";
    }
    SearchParse parsed = parseSearch(folder.argument);
    if (!parsed.query) {
        return searchRefusal(parsed.problem);
    }
    folder.query = std::move(parsed.query);
    folder.minutesWest = minutesWest;
    return "";
}

void threadList(Context& ctx, Store& store, const Signed& who, const httplib::Request& req, httplib::Response& res)
{
    auto folder = parseFolder(req.get_param_value("search"), req.get_param_value("q"), req.get_param_value("cat"));
    if (!folder) {
        sendHtml(res, 400, "<html><body><h1>Unknown folder</h1></body></html>");
        return;
    }
    const Viewer v = viewerFor(store, who, req);
    ListPage page;
    page.folder = *folder;
    page.pageSize = std::clamp<std::int64_t>(store.settingInt("page-size", 50), 1, 100000);
    page.refusal = understand(page.folder, v.minutesWest);
    if (page.refusal.empty()) {
        page.start = number(req.get_param_value("start"), 0, 0, 1LL << 40);
        Listing listing =
            store.listPage(v.accountId, page.folder, page.start, page.pageSize,
                           std::max<std::int64_t>(1, store.settingInt("estimate-after", kCountBeforeEstimate)));
        page.total = listing.total;
        page.estimate = listing.estimate;
        page.threads = std::move(listing.threads);
    }
    page.inboxUnread = store.unreadCount(v.accountId, Folder{Folder::Kind::Inbox, {}});
    page.spamUnread = store.unreadCount(v.accountId, Folder{Folder::Kind::Spam, {}});
    page.drafts = store.countThreads(v.accountId, Folder{Folder::Kind::Drafts, {}});
    page.storedBytes = store.storedBytes(v.accountId);
    page.labels = store.labelCounts(v.accountId);
    if (ctx.options.enableFaults) {
        page.shortPack = ctx.faults.take(Fault::ShortPack, req.path).has_value();
        page.syntheticRows = ctx.faults.take(Fault::HugeList, req.path).value_or(0);
    }
    sendHtml(res, 200, renderThreadList(page, v));
}

// True when the conversation was shown while some of it was unread.
bool conversation(Context& ctx, Store& store, const Signed& who, const httplib::Request& req, httplib::Response& res)
{
    const Viewer v = viewerFor(store, who, req);
    auto thread = store.loadThread(v.accountId, req.get_param_value("th"), true);
    if (!thread) {
        sendHtml(res, 404, "<html><body><h1>Conversation not found</h1></body></html>");
        return false;
    }
    const bool shortPack = ctx.options.enableFaults && ctx.faults.take(Fault::ShortPack, req.path).has_value();
    sendHtml(res, 200, renderConversation(*thread, req.get_param_value("msgs"), v, shortPack));
    return !shortPack && thread->unread();
}

void original(Store& store, const Signed& who, const httplib::Request& req, httplib::Response& res)
{
    auto m = store.loadMessage(who.account.id, req.get_param_value("th"));
    if (!m) {
        sendHtml(res, 404, "<html><body><h1>Message not found</h1></body></html>");
        return;
    }
    std::string text = "Message-ID: " + m->messageKey + "\r\nDate: " + rfcDate(m->date) +
                       "\r\nFrom: " + (m->fromName.empty() ? "" : "\"" + m->fromName + "\" ") + "<" + m->fromAddress +
                       ">\r\nTo: " + m->to + "\r\n";
    if (!m->cc.empty()) {
        text += "Cc: " + m->cc + "\r\n";
    }
    if (!m->inReplyTo.empty()) {
        text += "In-Reply-To: " + m->inReplyTo + "\r\n";
    }
    text += "Subject: " + m->subject +
            "\r\nMIME-Version: 1.0\r\nContent-Type: " + std::string(m->html ? "text/html" : "text/plain") +
            "; charset=UTF-8\r\n\r\n" + m->body;
    res.set_content(repairUtf8(text), "text/plain; charset=UTF-8");
}

void attachment(Store& store, const Signed& who, const httplib::Request& req, httplib::Response& res)
{
    auto found = store.loadAttachment(who.account.id, req.get_param_value("th"), req.get_param_value("attid"));
    if (!found) {
        sendHtml(res, 404, "<html><body><h1>Attachment not found</h1></body></html>");
        return;
    }
    std::string safeName;
    for (char ch : found->first.filename) {
        safeName += (static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\' || ch == 0x7F) ? '_' : ch;
    }
    std::string type = found->first.contentType;
    if (type.empty() || !std::all_of(type.begin(), type.end(), [](char ch) { return ch > ' ' && ch < 0x7F; })) {
        type = "application/octet-stream";
    }
    res.set_header("Content-Disposition",
                   std::string(req.get_param_value("disp") == "inline" ? "inline" : "attachment") + "; filename=\"" +
                       safeName + "\"; filename*=UTF-8''" + percentEncode(found->first.filename));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(found->second), type);
}

void refuse(httplib::Response& res, int status, std::string_view type, const std::string& message)
{
    if (type == "sr") {
        sendHtml(res, status,
                 renderAnswer("sr", {PackPage::str("1"), PackPage::num(0), PackPage::str(message), PackPage::str("")}));
    } else {
        sendHtml(res, status, renderAnswer("ar", {PackPage::num(0), PackPage::str(message)}));
    }
}

constexpr const char* kSignedOut = "Your session has expired. Please sign in again.";
constexpr const char* kBadToken = "Your session has changed. Please reload the page and try again.";

void action(Store& store, const Signed& who, const httplib::Request& req, httplib::Response& res)
{
    if (!equalsConstantTime(req.get_param_value("at"), who.session.actionToken)) {
        refuse(res, 403, "ar", kBadToken);
        return;
    }
    const ActionResult r = applyAction(store, who.account.id, req.get_param_value("t"), req.get_param_value("act"));
    if (!r.ok) {
        refuse(res, r.status, "ar", r.message);
        return;
    }
    sendHtml(res, 200, renderAnswer("ar", {PackPage::num(1), PackPage::str(r.message)}));
}

std::string part(const httplib::Request& req, const std::string& name)
{
    return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

void compose(Store& store, const Signed& who, const httplib::Request& req, httplib::Response& res)
{
    if (part(req, "view") != "sm") {
        refuse(res, 400, "sr", "Unknown form.");
        return;
    }
    if (!equalsConstantTime(part(req, "at"), who.session.actionToken)) {
        refuse(res, 403, "sr", kBadToken);
        return;
    }
    ComposeForm form;
    form.to = part(req, "to");
    form.cc = part(req, "cc");
    form.bcc = part(req, "bcc");
    form.subject = part(req, "subject");
    form.body = part(req, "msgbody");
    form.repliedMessage = part(req, "rm");
    form.thread = part(req, "th");
    if (req.has_file("file0")) {
        const auto file = req.get_file_value("file0");
        if (!file.filename.empty() || !file.content.empty()) {
            std::string name = file.filename;
            const auto slash = name.find_last_of("/\\");
            if (slash != std::string::npos) {
                name = name.substr(slash + 1);
            }
            form.attachment = ComposeForm::File{
                name.empty() ? "attachment" : name,
                file.content_type.empty() ? "application/octet-stream" : file.content_type, file.content};
        }
    }
    const std::string cmid = part(req, "cmid").empty() ? "1" : part(req, "cmid");
    const SendResult r = sendMessage(store, who.account, form, unixNow());
    sendHtml(res, r.ok ? 200 : 400,
             renderAnswer("sr", {PackPage::str(cmid), PackPage::num(r.ok ? 1 : 0), PackPage::str(r.message),
                                 PackPage::str(r.threadId)}));
}

void appShell(Store& store, const Signed& who, httplib::Response& res)
{
    PackPage p;
    p.pack("ds", {PackPage::num(store.unreadCount(who.account.id, Folder{Folder::Kind::Inbox, {}}))});
    sendHtml(res, 200, p.finish());
}

} // namespace

void registerMailRoutes(httplib::Server& server, Context& ctx)
{
    server.Get("/gmail", guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
                   auto conn = ctx.db.acquire();
                   Store store(*conn);
                   if (req.has_param("_sgh")) {
                       sessionStart(ctx, store, req, res);
                       return;
                   }
                   auto who = signedIn(store, req);
                   if (!who) {
                       toSignIn(req, res);
                       return;
                   }
                   if (req.has_param("logout")) {
                       Sessions(store).end(who->session.sid);
                       toSignIn(req, res);
                       return;
                   }
                   bool viewed = false;
                   {
                       // Views only read: every query of one page sees the same committed state, so
                       // the counts, the listing and its messages agree while others write.
                       ReadSnapshot snapshot(*conn);
                       const std::string view = req.get_param_value("view");
                       if (view == "tl") {
                           threadList(ctx, store, *who, req, res);
                       } else if (view == "cv") {
                           viewed = conversation(ctx, store, *who, req, res);
                       } else if (view == "om") {
                           original(store, *who, req, res);
                       } else if (view == "att") {
                           attachment(store, *who, req, res);
                       } else {
                           appShell(store, *who, res);
                       }
                   }
                   // A conversation that has been shown has been read; the page itself still says
                   // which messages were new. One already read is not written again: readers
                   // would queue on the write lock for nothing.
                   if (viewed) {
                       applyAction(store, who->account.id, req.get_param_value("th"), "rd");
                   }
               }));

    server.Post("/gmail", guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
                    auto conn = ctx.db.acquire();
                    Store store(*conn);
                    auto who = signedIn(store, req);
                    if (!who) {
                        // A form without a session is refused outright: redirected to the sign-in
                        // box, it would come back as a page a client might take for success.
                        refuse(res, 401, req.is_multipart_form_data() ? "sr" : "ar", kSignedOut);
                        return;
                    }
                    if (req.is_multipart_form_data()) {
                        compose(store, *who, req, res);
                    } else if (req.has_param("act")) {
                        action(store, *who, req, res);
                    } else {
                        refuse(res, 400, "ar", "Unknown form.");
                    }
                }));
}

} // namespace tarnbox::service
