// The mail service: /gmail with its views, the action form and the compose form.
#include "search/SearchQuery.h"
#include "service/Auth.h"
#include "service/ContactRoutes.h"
#include "service/Forms.h"
#include "service/Mail.h"
#include "service/Pages.h"
#include "service/Routes.h"
#include "service/Text.h"

#include <algorithm>

namespace tarnbox::service {

namespace {

// A session with the account it belongs to. signedIn fills both or returns nothing, so a handler
// that is given one can use either half without a check of its own.
struct Signed
{
    MailSession session;
    Account account;
};

// Redirects to the sign-in box on the account host, with the plain /gmail address in continue. It
// is percent-encoded because it sits inside another URL's query. The query of the current request
// is not passed on, so a link to one conversation is not carried across the sign-in.
void toSignIn(const httplib::Request& req, httplib::Response& res)
{
    const std::string mail = "https://" + mailHostFor(req) + "/gmail";
    res.set_redirect("https://" + accountHostFor(req) +
                     "/accounts/ServiceLoginBox?service=mail&continue=" + percentEncode(mail));
}

std::optional<Signed> signedIn(Context& ctx, Store& store, const httplib::Request& req)
{
    Sessions sessions(store);
    if (ctx.options.enableFaults && ctx.faults.take(Fault::EndSession, req.path)) {
        sessions.end(cookieValue(req, "SID"));
    }
    // A client that keeps cookies per host, as a browser does, brings no LSID here: the one-time
    // code alone then starts the session. One that brings it must bring the code's own.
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

// Reads a whole number from a parameter or cookie without throwing. Empty text, more than 12
// characters, or a character other than a digit or minus gives the fallback; a number outside the
// range is pulled to the nearer bound. As a start offset "-5" becomes 0, and as a TZ value "-2000"
// becomes -1440.
std::int64_t number(const std::string& text, std::int64_t fallback, std::int64_t low, std::int64_t high)
{
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char ch) { return (ch >= '0' && ch <= '9') || ch == '-'; })) {
        return fallback;
    }
    // The character test lets a lone "-" through, which std::stoll rejects with an exception. The
    // catch turns that into the fallback too.
    try {
        return std::clamp<std::int64_t>(std::stoll(text), low, high);
    } catch (const std::exception&) {
        return fallback;
    }
}

// The clock is read once here, so the dates on one page are all shortened against the same moment.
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
    // A client that keeps cookies per host, as a browser does, brings no LSID here: the one-time
    // code alone then starts the session. One that brings it must bring the code's own.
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
    // Everything the mail host's later requests need comes from the mail host itself.
    res.set_header("Set-Cookie", "GV=" + randomHex(16) + attributes);
    res.set_header("Set-Cookie", "SID=" + session->sid + attributes);
    res.set_header("Set-Cookie", "GMAIL_AT=" + session->actionToken + attributes);
    sendHtml(res, 200, renderFrameset());
}

// The shapes here must match the answers given on success: "sr" is id, flag, message and thread
// id, as in compose, and "ar" is flag and message, as in action. The id is a fixed "1", which is
// also compose's default.
void refuse(httplib::Response& res, int status, std::string_view type, const std::string& message)
{
    if (type == "sr") {
        sendHtml(res, status,
                 renderAnswer("sr", {PackPage::str("1"), PackPage::num(0), PackPage::str(message), PackPage::str("")}));
    } else {
        sendHtml(res, status, renderAnswer("ar", {PackPage::num(0), PackPage::str(message)}));
    }
}

// Reads a search's query into the folder; the reader's message when it cannot be understood.
std::string understand(Folder& folder, int minutesWest)
{
    // Label and search folders carry text that can be refused here; the other kinds return at
    // once. An empty result tells threadList to go on to the store.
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
    // The folder is changed only after parsing has succeeded, so a refused search leaves it as it
    // came in.
    folder.query = std::move(parsed.query);
    folder.minutesWest = minutesWest;
    return "";
}

void threadList(Context& ctx, Store& store, const Signed& who, const httplib::Request& req, httplib::Response& res)
{
    auto folder = parseFolder(req.get_param_value("search"), req.get_param_value("q"), req.get_param_value("cat"));
    if (!folder) {
        refuse(res, 400, "ar", "Unknown folder.");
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
        page.messages = listing.messages;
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

// The id of the conversation shown while some of it was unread, or "".
std::string conversation(Context& ctx, Store& store, const Signed& who, const httplib::Request& req,
                         httplib::Response& res, bool print)
{
    const Viewer v = viewerFor(store, who, req);
    auto thread = store.loadThread(v.accountId, req.get_param_value("th"), true);
    if (!thread) {
        sendHtml(res, 404, "<html><body><h1>Conversation not found</h1></body></html>");
        return "";
    }
    const bool shortPack = ctx.options.enableFaults && ctx.faults.take(Fault::ShortPack, req.path).has_value();
    sendHtml(res, 200,
             print ? renderPrintView(*thread, v)
                   : renderConversation(*thread, req.get_param_value("msgs"), v, shortPack));
    return !print && !shortPack && thread->unread() ? thread->publicId : "";
}

// Rebuilds a readable message source from the stored fields. In this view "th" is passed on as a
// message id, not a thread id. Bcc is not among the headers written.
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
    // The doubled line break after the charset ends the headers; what follows it is the body.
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
    // Control characters, quotes and backslashes would break the quoted filename in the header, so
    // each becomes an underscore: a"b.txt turns into a_b.txt. The unchanged name still travels
    // percent-encoded in filename*.
    for (char ch : found->first.filename) {
        safeName += (static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\' || ch == 0x7F) ? '_' : ch;
    }
    std::string type = found->first.contentType;
    // A stored type is used only if each character is visible ASCII. One space is enough to fail,
    // so "text/plain; charset=utf-8" goes out as application/octet-stream, as does an empty type.
    if (type.empty() || !std::all_of(type.begin(), type.end(), [](char ch) { return ch > ' ' && ch < 0x7F; })) {
        type = "application/octet-stream";
    }
    res.set_header("Content-Disposition",
                   std::string(req.get_param_value("disp") == "inline" ? "inline" : "attachment") + "; filename=\"" +
                       safeName + "\"; filename*=UTF-8''" + percentEncode(found->first.filename));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(found->second), type);
}

constexpr const char* kSignedOut = "Your session has expired. Please sign in again.";
constexpr const char* kBadToken = "Your session has changed. Please reload the page and try again.";

void action(Store& store, const Signed& who, const Form& form, httplib::Response& res)
{
    if (!equalsConstantTime(form.value("at"), who.session.actionToken)) {
        refuse(res, 403, "ar", kBadToken);
        return;
    }
    const std::string act = form.value("act");
    ActionResult r;
    if (act == "dm") {
        r = trashMessage(store, who.account.id, form.value("m"));
    } else if (isAccountAction(act)) {
        r = applyAccountAction(store, who.account.id, act);
    } else {
        // t= names a thread by its id, m= by any of its messages; list forms sent several.
        std::vector<std::string> threads = form.values("t");
        for (const std::string& m : form.values("m")) {
            threads.push_back(store.threadIdOfMessage(who.account.id, m));
        }
        r = applyAction(store, who.account.id, threads, act);
    }
    if (!r.ok) {
        refuse(res, r.status, "ar", r.message);
        return;
    }
    sendHtml(res, 200, renderAnswer("ar", {PackPage::num(1), PackPage::str(r.message)}));
}

void sendAnswer(httplib::Response& res, int status, const std::string& cmid, const SendResult& r)
{
    sendHtml(res, status,
             renderAnswer("sr", {PackPage::str(cmid), PackPage::num(r.ok ? 1 : 0), PackPage::str(r.message),
                                 PackPage::str(r.threadId)}));
}

// The answer is lost after the message was taken: the headers go out, the body never does.
void loseAnswer(httplib::Response& res)
{
    const std::string type = res.get_header_value("Content-Type");
    const std::size_t size = res.body.size();
    res.body.clear();
    res.set_content_provider(size, type, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

void compose(Context& ctx, Store& store, const Signed& who, const Form& form, const httplib::Request& req,
             httplib::Response& res)
{
    if (!equalsConstantTime(form.value("at"), who.session.actionToken)) {
        refuse(res, 403, "sr", kBadToken);
        return;
    }
    const std::string cmid = form.value("cmid").empty() ? "1" : form.value("cmid");
    const ComposeIdKind kind = composeIdKind(cmid);
    if (kind == ComposeIdKind::Invalid) {
        refuse(res, 400, "sr",
               "The compose id is neither a counter nor 16 to 64 letters, digits, '-' or '_'. Nothing has been "
               "sent.");
        return;
    }
    ComposeForm mail;
    mail.to = form.value("to");
    mail.cc = form.value("cc");
    mail.bcc = form.value("bcc");
    mail.subject = form.value("subject");
    mail.body = form.value("msgbody");
    mail.repliedMessage = form.value("rm");
    mail.thread = form.value("th");
    if (kind == ComposeIdKind::Identity) {
        mail.composeId = cmid;
    }
    // file0, file1, ...: each file its own attachment, in the order the form gives them.
    for (std::size_t i = 0; i < kMaxFormParts; ++i) {
        const FormField* file = form.find("file" + std::to_string(i));
        if (file == nullptr) {
            break;
        }
        if (file->filename.empty() && file->value.empty()) {
            continue;
        }
        std::string name = file->filename;
        const auto slash = name.find_last_of("/\\");
        if (slash != std::string::npos) {
            name = name.substr(slash + 1);
        }
        mail.attachments.push_back(
            ComposeForm::File{name.empty() ? "attachment" : name,
                              file->contentType.empty() ? "application/octet-stream" : file->contentType, file->value});
    }
    const SendResult r = sendMessage(store, who.account, mail, unixNow());
    sendAnswer(res, r.ok ? 200 : 400, cmid, r);
    if (r.ok && ctx.options.enableFaults && ctx.faults.take(Fault::CutAfterSend, req.path)) {
        loseAnswer(res);
    }
}

// GET ?view=sr&cmid=ID: whether a send took the compose id. Taken: that send's own answer (200);
// not taken: success 0 and 404, so a client may post the message again.
void askSent(Store& store, const Signed& who, const httplib::Request& req, httplib::Response& res)
{
    const std::string cmid = req.get_param_value("cmid");
    if (composeIdKind(cmid) != ComposeIdKind::Identity) {
        refuse(res, 400, "sr", "Only a compose id of 16 to 64 letters, digits, '-' or '_' can be asked about.");
        return;
    }
    if (auto taken = sentWithComposeId(store, who.account.id, cmid)) {
        sendAnswer(res, 200, cmid, *taken);
        return;
    }
    sendAnswer(res, 404, cmid, SendResult{false, "No message with this compose id has reached the service.", ""});
}

// The frames of the mail application's frameset.
void applicationPage(const httplib::Request& req, httplib::Response& res)
{
    const std::string name = req.get_param_value("name");
    if (name == "js") {
        sendHtml(res, 200, renderScriptFrame());
    } else if (name == "loading") {
        sendHtml(res, 200, "<html><head><title>Tarnbox Mail</title></head><body><p>Loading...</p></body></html>");
    } else {
        refuse(res, 404, "ar", "That page does not exist.");
    }
}

Form queryForm(const httplib::Request& req)
{
    Form form;
    for (const auto& [name, value] : req.params) {
        form.add(FormField{name, value, "", "", false});
    }
    return form;
}

constexpr const char* kFormType = "X-Tarnbox-Form-Type";

void post(Context& ctx, const httplib::Request& req, httplib::Response& res)
{
    // A multipart body comes here unread by the HTTP library (see keepFormRaw): its form reader
    // drops a part with folded headers and refuses a boundary on a folded Content-Type line.
    const std::string& body = req.body;
    const bool multipart = req.has_header(kFormType);
    Form form;
    if (multipart) {
        std::string problem;
        auto parts = parseMultipart(req.get_header_value(kFormType), body, problem);
        if (!parts) {
            // Nothing of a form that cannot be read whole is done; a send is refused as a send.
            refuse(res, 400, "sr", "The form could not be read: " + problem + ". Nothing has been sent.");
            return;
        }
        for (FormField& f : *parts) {
            form.add(std::move(f));
        }
    } else if (!req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        form.addUrlEncoded(body); // the library reads the body's fields only when it is labelled so
    }
    for (const auto& [name, value] : req.params) {
        form.add(FormField{name, value, "", "", false});
    }
    auto conn = ctx.db.acquire();
    Store store(*conn);
    const bool send = form.value("view") == "sm";
    auto who = signedIn(ctx, store, req);
    if (!who) {
        // A form without a session is refused outright: redirected to the sign-in box, it would
        // come back as a page a client might take for success.
        refuse(res, 401, send || (multipart && !form.has("act")) ? "sr" : "ar", kSignedOut);
        return;
    }
    if (send) {
        compose(ctx, store, *who, form, req, res);
    } else if (form.value("view") == "cl") {
        contactForm(store, who->account.id, who->session.actionToken, form, res);
    } else if (form.has("act")) {
        action(store, *who, form, res);
    } else {
        refuse(res, 400, "ar", "Unknown form.");
    }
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
                   auto who = signedIn(ctx, store, req);
                   if (!who) {
                       if (req.has_param("act")) {
                           refuse(res, 401, "ar", kSignedOut);
                       } else if (req.get_param_value("view") == "sr") {
                           refuse(res, 401, "sr", kSignedOut);
                       } else {
                           toSignIn(req, res);
                       }
                       return;
                   }
                   if (req.has_param("act")) {
                       // Actions of the time came as GETs too (star, unstar, labels).
                       action(store, *who, queryForm(req), res);
                       return;
                   }
                   if (req.has_param("logout")) {
                       Sessions(store).end(who->session.sid);
                       toSignIn(req, res);
                       return;
                   }
                   std::string viewed;
                   {
                       // Views only read: every query of one page sees the same committed state, so
                       // the counts, the listing and its messages agree while others write.
                       ReadSnapshot snapshot(*conn);
                       const std::string view = req.get_param_value("view");
                       if (view == "tl") {
                           threadList(ctx, store, *who, req, res);
                       } else if (view == "cv" || view == "pt") {
                           viewed = conversation(ctx, store, *who, req, res, view == "pt");
                       } else if (view == "om") {
                           original(store, *who, req, res);
                       } else if (view == "att") {
                           attachment(store, *who, req, res);
                       } else if (view == "page") {
                           applicationPage(req, res);
                       } else if (view == "cl") {
                           contactsPage(store, who->account.id, res);
                       } else if (view == "sr") {
                           askSent(store, *who, req, res);
                       } else if (view == "pr") {
                           refuse(res, 501, "ar", "Settings are not available on this service yet.");
                       } else if (view.empty() && !req.has_param("search")) {
                           sendHtml(res, 200, renderFrameset());
                       } else {
                           refuse(res, 400, "ar", "Unknown request.");
                       }
                   }
                   // A conversation that has been shown has been read; the page itself still says
                   // which messages were new. One already read is not written again: readers
                   // would queue on the write lock for nothing.
                   if (!viewed.empty()) {
                       applyAction(store, who->account.id, viewed, "rd");
                   }
               }));

    server.Post("/gmail",
                guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) { post(ctx, req, res); }));
}

void keepFormRaw(const httplib::Request& req)
{
    if (req.method != "POST" || req.path != "/gmail") {
        return;
    }
    // The library's own header map, before it reads the body: a multipart body is then read
    // whole, as bytes, and its Content-Type kept under a name no client can set.
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    headers.erase(kFormType);
    const auto type = headers.find("Content-Type");
    if (type != headers.end() && toLower(type->second).starts_with("multipart/form-data")) {
        std::string value = type->second;
        headers.erase(type);
        headers.emplace(kFormType, std::move(value));
        headers.emplace("Content-Type", "application/octet-stream");
    }
}

} // namespace tarnbox::service
