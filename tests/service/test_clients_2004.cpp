// The requests other clients of 2004 sent, played through the real service as they sent them:
// signed in the way a browser followed the pages (cookies kept per host), actions as GETs,
// multipart and url-encoded posts, folded headers, the views and label forms of the time.
// Each row checks the answer and what the database then holds.
#include "service/Db.h"
#include "tests/service/Mailbox.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>

using namespace tarnbox::testing;
using tarnbox::service::Connection;
using tarnbox::service::Query;

namespace {

// Set only between SetUpTestSuite and TearDownTestSuite. The helpers below dereference it without
// a check, so they must not run during static initialization.
std::unique_ptr<ServiceProcess> service;

struct Browser
{
    std::string cookie; // what the mail host set: GV, SID and GMAIL_AT, nothing else
    // The value of GMAIL_AT, which the requests below repeat as their at field.
    std::string token;
    HttpResult landing; // the mail host's answer to the continuation
};

// The text between `open` and the next `close` after it, or "".
std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const auto a = text.find(open);
    if (a == std::string::npos) {
        return "";
    }
    // The search starts behind the opening mark, so a quote at the end of `open` is not taken for
    // the closing quote. A missing mark and an empty text both give "", and callers treat either
    // as a failure.
    const auto b = text.find(close, a + open.size());
    return b == std::string::npos ? "" : text.substr(a + open.size(), b - a - open.size());
}

std::string percentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits have to be there: in "%3A" at index 0 of three characters, 0 + 2 < 3 holds
        // and the result is a colon, while a "%" among the last two characters is copied as it
        // stands. Two characters that do not start with a hex digit make stoi throw. A plus sign
        // is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Signs in as a browser did: the form, the script to CheckCookie on the account host, its
// location.replace to the mail host, each host sent only its own cookies.
Browser browserSignIn(const TestHttp& http)
{
    const std::string accounts = "https://" + service->accountHost() + "/accounts/";
    const HttpResult form = http.post(accounts + "ServiceLoginBoxAuth",
                                      "service=mail&Email=demo&Passwd=tarnbox&null=Sign%20in&continue=https%3A%2F%2F" +
                                          service->mailHost() + "%2Fgmail");
    // The answer is a page whose script moves the browser on, not an HTTP redirect, so the next
    // address has to be cut out of the script text.
    const std::string next = between(form.body, "top.location = \"", "\"");
    // rfind with position 0 is a prefix test. A refused sign-in has no such script, so it ends
    // here with the page in the exception and does not go on with an empty address.
    if (form.status != 200 || next.rfind("CheckCookie?", 0) != 0) {
        throw std::runtime_error("no script to CheckCookie: " + form.body);
    }
    // The address in the script is relative, hence the accounts prefix. The account host is sent
    // its own LSID cookie and nothing else.
    const HttpResult check = http.get(accounts + next, "LSID=" + form.cookie("LSID"));
    const std::string target = between(check.body, "location.replace(\"", "\")");
    if (check.status != 200 || target.empty()) {
        throw std::runtime_error("CheckCookie answered " + std::to_string(check.status) + ": " + check.body);
    }
    Browser b;
    // No cookie goes along, because the mail host has not set one yet: the address alone has to
    // open the session.
    b.landing = http.get(target);
    b.token = b.landing.cookie("GMAIL_AT");
    // A cookie that the landing page did not set ends up with an empty value here, and the landing
    // status is not looked at. SignInAsABrowserFollowedIt checks both.
    b.cookie = "GV=" + b.landing.cookie("GV") + "; SID=" + b.landing.cookie("SID") + "; GMAIL_AT=" + b.token;
    return b;
}

// Write callback for libcurl, used for bodies and headers alike. It may be called many times per
// answer, so it appends, and the data has no terminating NUL, so the length is needed. Returning
// any other number than it was given would make libcurl abort the transfer.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// A POST with the body and headers exactly as given, as a hand-written client sent them.
HttpResult rawPost(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                   const std::string& cookie)
{
    CURL* c = curl_easy_init();
    // An entry with nothing after the colon removes that header. Otherwise libcurl may send
    // Expect: 100-continue with a larger post and wait for a reply before it sends the body.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const std::string& h : headers) {
        // curl_slist_append copies the text, so the strings need not outlive the loop. An entry
        // may hold its own CRLF and tab, which is how a folded header gets onto the wire.
        list = curl_slist_append(list, h.c_str());
    }
    HttpResult r;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CAINFO, service->caBundle().c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // With the size given, the body may contain NUL bytes. libcurl does not copy the data passed
    // as CURLOPT_POSTFIELDS, so `body` has to stay alive until the transfer is over.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_COOKIE, cookie.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    // After a failed transfer the status is not written, while the part of the answer that did
    // arrive stays in the result. No exception is thrown; the caller's status check has to catch
    // it.
    if (curl_easy_perform(c) == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    }
    // The handle only refers to the list, so the list may not be freed before the transfer has
    // ended.
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
}

constexpr const char* kBoundary = "----2004formB0undary";

// A part as written by hand: its header lines (folded ones included) and its content.
std::string part(const std::string& headers, const std::string& content)
{
    // A delimiter is two dashes and the boundary, and an empty line divides headers from content.
    // The last CRLF belongs to the delimiter that follows, not to the content, so "the notes" has
    // to arrive without a line break.
    return std::string("--") + kBoundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

// Name and value are written raw, so a name with a quote or a value containing the delimiter would
// break the form.
std::string field(const std::string& name, const std::string& value)
{
    return part("Content-Disposition: form-data; name=\"" + name + "\"", value);
}

// The two dashes after the boundary mark the end of the form. A body without them counts as cut
// off, which SendCutOffBeforeItsEndIsRefused depends on.
std::string closing()
{
    return std::string("--") + kBoundary + "--\r\n";
}

// The first column of the first row of a statement on the service's database (?1 bound), or none.
std::optional<std::string> sql(const std::string& statement, const std::string& bound = "")
{
    // Opens the database file anew for each call, beside the running service, so a check sees what
    // was stored and not what the service says about it.
    Connection outside(service->dbPath());
    Query q(outside, statement);
    // An empty text binds nothing, so a statement with ?1 then runs with its parameter unbound,
    // not with an empty string.
    if (!bound.empty()) {
        q.with(bound);
    }
    if (!q.next()) {
        // Keeps "no row" apart from a row whose first column is an empty text.
        return std::nullopt;
    }
    return q.text(0);
}

std::int64_t count(const std::string& statement, const std::string& bound = "")
{
    // No row counts as 0. A first column that does not start with a number makes stoll throw,
    // which fails the test.
    return std::stoll(sql(statement, bound).value_or("0"));
}

// Positions of the first pack of that type (position 0 first), or empty when the page has none.
std::vector<Literal> packOf(const HttpResult& r, const std::string& type)
{
    const auto packs = packsOf(readPacks(r.body), type);
    if (packs.empty()) {
        return {};
    }
    auto items = parsePack(packs.front()).items;
    // Removes the type that parsePack puts in front of the payload, so positions here are one
    // lower than in parsePack(p).items: ["ar",1,"ok"] gives "1" at 0 and "ok" at 1.
    items.erase(items.begin());
    return items;
}

class Clients2004 : public ::testing::Test
{
protected:
    // GoogleTest calls this once per test suite, so the Clients2004 tests share one service and
    // the Requests2004 rows share another. Within a suite, what one test changes in the database
    // is there for the next.
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 60;
        service = std::make_unique<ServiceProcess>(options);
        // With 60 demo threads and a page size of 1000 a folder fits on one page, so the tests can
        // compare the entries of a page with counts from the database.
        ASSERT_EQ(service->runTool({"set", "page-size", "1000"}), 0);
    }
    static void TearDownTestSuite() { service.reset(); }
};

TEST_F(Clients2004, SignInAsABrowserFollowedIt)
{
    TestHttp http(service->caBundle());
    const Browser b = browserSignIn(http);
    ASSERT_EQ(b.landing.status, 200) << b.landing.body;
    for (const char* name : {"GV", "SID", "GMAIL_AT"}) {
        EXPECT_FALSE(b.landing.cookie(name).empty()) << name;
    }
    // The application page is the frameset whose js frame the clients loaded.
    EXPECT_NE(b.landing.body.find("<frameset"), std::string::npos) << b.landing.body;
    // The question mark is escaped because it is an operator in the pattern. The pattern stops
    // after name=js, so further parameters may follow in the address.
    EXPECT_TRUE(std::regex_search(b.landing.body, std::regex("<frame name=\"js\" src=\"/gmail\\?view=page&name=js")))
        << b.landing.body;
    EXPECT_NE(b.landing.body.find("<frame name=\"main\""), std::string::npos);
    const std::string mail = "https://" + service->mailHost() + "/gmail";
    const HttpResult js = http.get(mail + "?view=page&name=js", b.cookie);
    EXPECT_EQ(js.status, 200);
    EXPECT_NE(js.body.find("<script"), std::string::npos);

    // Those three cookies alone carry the session.
    const HttpResult inbox = http.get(mail + "?search=inbox&view=tl&start=0", b.cookie);
    EXPECT_EQ(inbox.status, 200);
    EXPECT_FALSE(packsOf(readPacks(inbox.body), "t").empty());

    // The continuation stays one-time, and an account cookie that is not the code's own is refused.
    const HttpResult form = http.post("https://" + service->accountHost() + "/accounts/ServiceLoginBoxAuth",
                                      "service=mail&Email=demo&Passwd=tarnbox&null=Sign%20in");
    // The continuation is percent-encoded inside the page, so the mark to look for is "_sgh%3D"
    // and not "_sgh=". The script is not followed here, which leaves the code unspent for the
    // requests below.
    const std::string code = between(form.body, "_sgh%3D", "&");
    const HttpResult other = http.post("https://" + service->accountHost() + "/accounts/ServiceLoginBoxAuth",
                                       "service=mail&Email=demo&Passwd=tarnbox&null=Sign%20in");
    // The order of these three requests matters. The attempt with another sign-in's account cookie
    // is refused and must not use up the code, because the same code then works without a cookie;
    // only that success spends it, so the third request gets 403.
    EXPECT_EQ(http.get(mail + "?_sgh=" + code, "LSID=" + other.cookie("LSID")).status, 403);
    EXPECT_EQ(http.get(mail + "?_sgh=" + code).status, 200);
    EXPECT_EQ(http.get(mail + "?_sgh=" + code).status, 403);

    // CheckCookie sends nobody elsewhere.
    const HttpResult away = http.get("https://" + service->accountHost() +
                                     "/accounts/CheckCookie?continue=https%3A%2F%2Fexample.com%2F&service=mail");
    EXPECT_EQ(away.status, 200);
    // The page answers 200 but points to the plain mail address instead of the one given in
    // continue.
    EXPECT_EQ(between(away.body, "location.replace(\"", "\")"), mail) << away.body;
    // The sign-in form above was posted without a continue field, so this address is the service's
    // own choice. Once decoded it has to begin with the mail address and the one-time code.
    EXPECT_EQ(percentDecoded(between(form.body, "continue=", "&")).rfind(mail + "?_sgh=", 0), 0u);
}

// One signed-in session for the requests below. Its members are initialized in declaration order,
// so http has to stay ahead of b, whose initializer signs in through it. Creating a Context
// performs a whole sign-in and needs the service to be running.
struct Context
{
    TestHttp http{service->caBundle()};
    Browser b = browserSignIn(http);
    std::string mail = "https://" + service->mailHost() + "/gmail";

    // The query is appended as it stands, so special characters in it have to be escaped by the
    // caller.
    HttpResult get(const std::string& query) const { return http.get(mail + query, b.cookie); }
    HttpResult urlencoded(const std::string& query, const std::string& body) const
    {
        return rawPost(mail + query, body, {"Content-Type: application/x-www-form-urlencoded"}, b.cookie);
    }
    HttpResult multipart(const std::string& body, const std::string& contentType = "") const
    {
        // An empty contentType stands for the plain one-line header with kBoundary. A caller that
        // passes its own header has to name the same boundary, since field(), part() and closing()
        // write that one.
        return rawPost(mail, body,
                       {contentType.empty() ? std::string("Content-Type: multipart/form-data; boundary=") + kBoundary
                                            : contentType},
                       b.cookie);
    }
};

// A thread of the demo account (public id) matching the condition on t, newest first.
std::string thread(const std::string& where)
{
    // The condition is pasted into the statement and may use the aliases t and a. The answer
    // depends on the present state: once a row has archived the newest inbox thread, the same
    // condition finds the next one. Without a match the result is "", which the caller would send
    // as an empty id.
    return sql("SELECT t.public_id FROM threads t JOIN accounts a ON a.id=t.account_id WHERE a.name='demo' AND " +
               where + " ORDER BY t.last_date DESC LIMIT 1")
        .value_or("");
}

std::string nth(const std::string& threadId, int n)
{
    // n counts from 0 in date order, with the id deciding between equal dates, so nth(s, 0) is the
    // oldest message. Past the last message the result is "".
    return sql("SELECT public_id FROM messages WHERE thread_id=(SELECT id FROM threads WHERE public_id=?1) ORDER BY "
               "date, id LIMIT 1 OFFSET " +
                   std::to_string(n),
               threadId)
        .value_or("");
}

// Three messages at least, so that nth(s, 1) and nth(s, 2) both exist in a thread chosen with it.
constexpr const char* kMulti = "(SELECT COUNT(*) FROM messages m WHERE m.thread_id=t.id)>=3";
// The thread's id is that of one of its messages (its first).
constexpr const char* kNamed = "EXISTS(SELECT 1 FROM messages n WHERE n.thread_id=t.id AND n.public_id=t.public_id)";
// Starts with AND, so it can only follow a condition. The column has no alias, which fits
// statements on one table such as labels or threads.
constexpr const char* kDemo = " AND account_id=(SELECT id FROM accounts WHERE name='demo')";
constexpr const char* kLive = "t.in_inbox=1 AND t.in_spam=0 AND t.in_trash=0";

// One request and what it has to lead to. `subject` hands over what send chose or read before the
// request: an id, two ids joined by a slash, or an old value. The check cannot look it up again,
// because after the request the same query may find another thread.
struct Row
{
    const char* name;
    // Sends the request; returns its answer and leaves in `subject` what the check looks at.
    std::function<HttpResult(const Context&, std::string& subject)> send;
    long status;
    const char* pack; // the answer pack ("ar", "sr") or "" for a page
    const char* ok;   // its success flag, or "" when none is looked at
    std::function<void(const HttpResult&, const std::string& subject)> check;
};

std::string starredIn(const std::string& threadId)
{
    // Counts starred messages, not threads. The star rows expect "1" whatever the length of the
    // thread, so starring a thread has to mark one message and no more.
    return std::to_string(count("SELECT COUNT(*) FROM messages WHERE starred=1 AND thread_id=(SELECT id FROM "
                                "threads WHERE public_id=?1)",
                                threadId));
}

// The rows share one service and are written for this order. CreateALabelThatExistsIsRefused needs
// the label from CreateLabel, and DeleteLabel removes the Office label that RenameLabel makes.
// Before a row is moved, inserted or run alone, check what it finds in the database.
const Row kRows[] = {
    // Item 1: actions as GETs, as multipart posts and as url-encoded posts, each with its ar pack.
    {"GetStar",
     [](const Context& c, std::string& s) {
         // The thread has no star beforehand, so a count of 1 afterwards comes from this request.
         s = thread(std::string(kLive) + " AND t.n_starred=0");
         return c.get("?search=all&view=up&act=st&t=" + s + "&at=" + c.b.token);
     },
     200, "ar", "1", [](const HttpResult&, const std::string& s) { EXPECT_EQ(starredIn(s), "1"); }},
    {"GetStarWithAStaleToken",
     [](const Context& c, std::string& s) {
         s = thread(std::string(kLive) + " AND t.n_starred=0");
         // One character changed: a token that began with '0' was once "changed" into itself.
         std::string stale = c.b.token;
         stale[0] = stale[0] == '0' ? '1' : '0';
         return c.get("?search=all&view=up&act=st&t=" + s + "&at=" + stale);
     },
     403, "ar", "0", [](const HttpResult&, const std::string& s) { EXPECT_EQ(starredIn(s), "0"); }},
    {"GetStarWithoutASession",
     [](const Context& c, std::string& s) {
         s = thread(std::string(kLive) + " AND t.n_starred=0");
         // Goes around Context::get, which would add the session cookie. The token is right but
         // stands alone, and the answer is 401, while a session with a wrong token gets 403.
         return c.http.get(c.mail + "?search=all&view=up&act=st&t=" + s + "&at=" + c.b.token);
     },
     401, "ar", "0", [](const HttpResult&, const std::string& s) { EXPECT_EQ(starredIn(s), "0"); }},
    {"MultipartArchive",
     [](const Context& c, std::string& s) {
         s = thread(kLive);
         // Multipart content is not percent-encoded, so the caret is sent as it is. The check
         // shows that rc_^i takes the thread out of the inbox.
         return c.multipart(field("act", "rc_^i") + field("t", s) + field("at", c.b.token) + closing());
     },
     200, "ar", "1",
     [](const HttpResult&, const std::string& s) {
         EXPECT_EQ(sql("SELECT in_inbox FROM threads WHERE public_id=?1", s), "0");
     }},
    {"MultipartTrash",
     [](const Context& c, std::string& s) {
         // The thread that MultipartArchive took out of the inbox no longer matches kLive, so this
         // finds another one.
         s = thread(kLive);
         return c.multipart(field("act", "tr") + field("t", s) + field("at", c.b.token) + closing());
     },
     200, "ar", "1",
     [](const HttpResult&, const std::string& s) {
         EXPECT_EQ(sql("SELECT in_trash FROM threads WHERE public_id=?1", s), "1");
     }},
    {"MultipartArchiveOfSeveralThreads",
     [](const Context& c, std::string& s) {
         const std::string a = thread(kLive);
         // Leaves out the first thread, since the same condition would find it again.
         const std::string b = thread(std::string(kLive) + " AND t.public_id<>'" + a + "'");
         s = a + "/" + b;
         // The first id is posted twice, so a repeated thread has to be accepted and must not turn
         // the answer into an error.
         return c.multipart(field("act", "rc_^i") + field("t", a) + field("t", b) + field("t", a) +
                            field("at", c.b.token) + closing());
     },
     200, "ar", "1",
     [](const HttpResult&, const std::string& s) {
         // Ids have 16 characters, so the first is at 0 to 15, the slash at 16 and the second
         // begins at 17. The later rows that join two values split them in the same way.
         for (const std::string& id : {s.substr(0, 16), s.substr(17)}) {
             EXPECT_EQ(sql("SELECT in_inbox FROM threads WHERE public_id=?1", id), "0") << id;
         }
     }},
    {"SeveralThreadsOneUnknownChangesNone",
     [](const Context& c, std::string& s) {
         s = thread(kLive);
         // The known id comes before the unknown one, so a service that worked through the list
         // would have trashed it by the time it met the other. All ids have to be checked before
         // anything changes.
         return c.urlencoded("?search=query&q=&viewtl&start=0",
                             "act=tr&t=" + s + "&t=ffffffffffffffff&vp=&at=" + c.b.token);
     },
     404, "ar", "0",
     [](const HttpResult&, const std::string& s) {
         EXPECT_EQ(sql("SELECT in_trash FROM threads WHERE public_id=?1", s), "0");
     }},
    {"UrlEncodedLabel",
     [](const Context& c, std::string& s) {
         s = thread(kLive);
         return c.urlencoded("?search=query&q=&viewtl&start=0", "act=ac_Receipts&t=" + s + "&vp=&at=" + c.b.token);
     },
     200, "ar", "1",
     [](const HttpResult&, const std::string& s) {
         // Looks for the link between thread and label by the label's name. Exactly 1 also rules
         // out a second link.
         EXPECT_EQ(count("SELECT COUNT(*) FROM thread_labels tl JOIN labels l ON l.id=tl.label_id JOIN threads t ON "
                         "t.id=tl.thread_id WHERE l.name='Receipts' AND t.public_id=?1",
                         s),
                   1);
     }},
    {"UnknownActionIsRefused",
     [](const Context& c, std::string& s) {
         s = thread(kLive);
         // Thread and token are valid here, which leaves the action code as the reason for the
         // 400.
         return c.get("?act=zz&t=" + s + "&at=" + c.b.token);
     },
     400, "ar", "0", [](const HttpResult&, const std::string&) {}},
    {"UnknownViewIsRefused", [](const Context& c, std::string&) { return c.get("?search=inbox&view=zz"); }, 400, "ar",
     "0", [](const HttpResult& r, const std::string&) { EXPECT_TRUE(packOf(r, "ds").empty()); }},
    {"UnknownFolderIsRefused", [](const Context& c, std::string&) { return c.get("?search=nosuch&view=tl&start=0"); },
     400, "ar", "0", [](const HttpResult& r, const std::string&) { EXPECT_TRUE(packOf(r, "ts").empty()); }},
    {"PostWithoutActionIsRefused",
     [](const Context& c, std::string&) { return c.urlencoded("", "vp=&at=" + c.b.token); }, 400, "ar", "0",
     [](const HttpResult&, const std::string&) {}},
    {"MultipartWithoutActionIsRefused",
     [](const Context& c, std::string&) { return c.multipart(field("at", c.b.token) + closing()); }, 400, "ar", "0",
     [](const HttpResult&, const std::string&) {}},

    // Item 3: folded headers are read, or the send is refused; never sent without a posted part.
    {"SendWithAFoldedPartHeader",
     [](const Context& c, std::string& s) {
         // The start of the session's token goes into the subject, by which the check then finds
         // this row's message.
         s = "Folded part " + c.b.token.substr(0, 6);
         // The part header of the file runs over three lines, the second beginning with a space
         // and the third with a tab. Both name and filename are on continuation lines, so a reader
         // that stops at the first line finds neither.
         return c.multipart(field("view", "sm") + field("to", "friend") + field("subject", s) +
                            field("msgbody", "see the file") + field("at", c.b.token) +
                            part("Content-Disposition: form-data;\r\n name=\"file0\";\r\n\tfilename=\"notes.txt\"\r\n"
                                 "Content-Type: text/plain",
                                 "the notes") +
                            closing());
     },
     200, "sr", "1",
     [](const HttpResult&, const std::string& s) {
         // Joins file name and data to check both at once: the name was read from the folded line,
         // and the content ends before the CRLF of the next delimiter. is_sent=1 picks the
         // sender's message.
         EXPECT_EQ(sql("SELECT a.filename || ':' || a.data FROM attachments a JOIN messages m ON m.id=a.message_id "
                       "WHERE m.subject=?1 AND m.is_sent=1",
                       s),
                   "notes.txt:the notes");
     }},
    {"SendWithTheBoundaryOnAFoldedLine",
     [](const Context& c, std::string& s) {
         s = "Folded boundary " + c.b.token.substr(0, 6);
         // Here the header of the request itself is folded, with the boundary on the second line.
         // If that line were ignored, the body could not be divided into parts.
         return c.multipart(field("view", "sm") + field("to", "friend") + field("subject", s) +
                                field("msgbody", "hello") + field("at", c.b.token) + closing(),
                            std::string("Content-Type: multipart/form-data;\r\n\tboundary=") + kBoundary);
     },
     200, "sr", "1",
     [](const HttpResult&, const std::string& s) {
         EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE subject=?1 AND is_sent=1", s), 1);
     }},
    {"SendWithAPartThatCannotBeReadIsRefused",
     [](const Context& c, std::string& s) {
         s = "Unreadable part " + c.b.token.substr(0, 6);
         // The last part has a header line without a colon, and a file name without a field name.
         // The other fields are those of a complete send, so the refusal is due to this part.
         return c.multipart(field("view", "sm") + field("to", "friend") + field("subject", s) + field("msgbody", "x") +
                            field("at", c.b.token) +
                            part("Content-Disposition: form-data; filename=\"a.txt\"\r\nnot a header", "lost") +
                            closing());
     },
     400, "sr", "0",
     [](const HttpResult&, const std::string& s) {
         // No is_sent condition, unlike in the rows that succeed: no copy of the message may
         // exist, sent or received.
         EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE subject=?1", s), 0);
     }},
    {"SendCutOffBeforeItsEndIsRefused",
     [](const Context& c, std::string& s) {
         s = "Cut off " + c.b.token.substr(0, 6);
         // The body stops inside the content of the file part, with neither the CRLF nor the
         // closing delimiter. The text fields before it are complete, so a lenient reader could
         // send the mail without its file.
         return c.multipart(field("view", "sm") + field("to", "friend") + field("subject", s) + field("at", c.b.token) +
                            "--" + kBoundary +
                            "\r\nContent-Disposition: form-data; "
                            "name=\"file0\"; filename=\"a.txt\"\r\n\r\nhalf a fi");
     },
     400, "sr", "0",
     [](const HttpResult&, const std::string& s) {
         EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE subject=?1", s), 0);
     }},

    // Item 7: m= names a message's thread, dm trashes one message, labels without a thread,
    // Spam and Trash emptied.
    {"StarByMessage",
     [](const Context& c, std::string& s) {
         s = thread(std::string(kLive) + " AND t.n_starred=0 AND " + kMulti);
         // The request names no thread: the id of the second message in m is all that tells which
         // one is meant.
         return c.get("?search=inbox&view=up&act=st&m=" + nth(s, 1) + "&at=" + c.b.token);
     },
     200, "ar", "1", [](const HttpResult&, const std::string& s) { EXPECT_EQ(starredIn(s), "1"); }},
    {"UnstarByMessage",
     [](const Context& c, std::string& s) {
         // Any starred thread outside the Trash will do. The count of 0 requires that no star is
         // left in the thread, whichever message carried it, although m names the oldest one.
         s = thread("t.n_starred>0 AND t.in_trash=0");
         return c.get("?search=inbox&view=up&act=xst&m=" + nth(s, 0) + "&at=" + c.b.token);
     },
     200, "ar", "1", [](const HttpResult&, const std::string& s) { EXPECT_EQ(starredIn(s), "0"); }},
    {"TrashOneMessage",
     [](const Context& c, std::string& s) {
         s = thread(std::string(kLive) + " AND " + kMulti);
         const std::string second = nth(s, 1);
         // The message id has to be looked up before the request, because trashing moves the
         // message out of the thread through which nth finds it.
         s += "/" + second;
         return c.multipart(field("act", "dm") + field("m", second) + field("at", c.b.token) + closing());
     },
     200, "ar", "1",
     [](const HttpResult&, const std::string& s) {
         const std::string threadId = s.substr(0, 16), message = s.substr(17);
         // The thread keeps its id and its other messages; the message is in the Trash on its own.
         EXPECT_EQ(sql("SELECT in_trash FROM threads WHERE public_id=?1", threadId), "0");
         // The three values are joined by colons: trash flag, thread id and number of messages.
         // "1:<message id>:1" says that the message is now alone in a trashed thread that bears
         // the message's own id.
         EXPECT_EQ(sql("SELECT t.in_trash || ':' || t.public_id || ':' || (SELECT COUNT(*) FROM messages o WHERE "
                       "o.thread_id=t.id) FROM messages m JOIN threads t ON t.id=m.thread_id WHERE m.public_id=?1",
                       message),
                   "1:" + message + ":1");
     }},
    {"TrashTheMessageThatNamesItsThread",
     [](const Context& c, std::string& s) {
         // kNamed makes s both a thread id and a message id, so m can carry the thread's own name.
         // kMulti makes sure that messages remain after one is taken away.
         s = thread(std::string(kLive) + " AND " + kMulti + " AND " + kNamed);
         return c.get("?act=dm&m=" + s + "&at=" + c.b.token);
     },
     200, "ar", "1",
     [](const HttpResult&, const std::string& s) {
         // The thread goes on under its id without it.
         EXPECT_EQ(sql("SELECT in_trash FROM threads WHERE public_id=?1", s), "0");
         // Looks the message up by the id it shares with the thread and follows it to the thread
         // it is in now. With the check above, the two have parted: thread s is not in the Trash,
         // message s is.
         EXPECT_EQ(count("SELECT COUNT(*) FROM messages m JOIN threads t ON t.id=m.thread_id WHERE m.public_id=?1 "
                         "AND t.in_trash=1",
                         s),
                   1);
     }},
    {"CreateLabel", [](const Context& c, std::string&) { return c.get("?act=cc_Projects&at=" + c.b.token); }, 200, "ar",
     "1",
     [](const HttpResult&, const std::string&) {
         EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM labels WHERE name='Projects'") + kDemo), 1);
     }},
    {"CreateALabelThatExistsIsRefused",
     [](const Context& c, std::string&) { return c.get("?act=cc_Projects&at=" + c.b.token); }, 409, "ar", "0",
     [](const HttpResult&, const std::string&) {
         // Still one: the refused request must not leave a second label of that name behind.
         EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM labels WHERE name='Projects'") + kDemo), 1);
     }},
    {"RenameLabel",
     [](const Context& c, std::string& s) {
         // Read before the request, because afterwards there is no label called work to read it
         // from.
         s = sql(std::string("SELECT live_threads FROM labels WHERE name='work'") + kDemo).value_or("");
         // The code carries both names, the old one before the caret and the new one after it.
         return c.multipart(field("act", "nc_work^Office") + field("at", c.b.token) + closing());
     },
     200, "ar", "1",
     [](const HttpResult&, const std::string& s) {
         EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM labels WHERE name='work'") + kDemo), 0);
         EXPECT_EQ(sql(std::string("SELECT live_threads FROM labels WHERE name='Office'") + kDemo), s);
         // Without this the comparison above would also hold for a label that has no threads, and
         // would say nothing about whether they stayed with the renamed label.
         EXPECT_NE(s, "0");
     }},
    {"DeleteLabel", [](const Context& c, std::string&) { return c.urlencoded("", "act=dc_Office&at=" + c.b.token); },
     200, "ar", "1",
     [](const HttpResult&, const std::string&) {
         // Office exists only because RenameLabel has run.
         EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM labels WHERE name='Office'") + kDemo), 0);
     }},
    {"EmptySpam", [](const Context& c, std::string&) { return c.get("?act=es_&at=" + c.b.token); }, 200, "ar", "1",
     [](const HttpResult&, const std::string&) {
         // A trashed thread may keep its spam flag, so only those outside the Trash are counted.
         EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM threads WHERE in_spam=1 AND in_trash=0") + kDemo), 0);
         // This also makes sure that EmptyTrash, the next row, has something to remove.
         EXPECT_GT(count(std::string("SELECT COUNT(*) FROM threads WHERE in_trash=1") + kDemo), 0);
     }},
    {"EmptyTrash", [](const Context& c, std::string&) { return c.get("?act=et_&at=" + c.b.token); }, 200, "ar", "1",
     [](const HttpResult&, const std::string&) {
         EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM threads WHERE in_trash=1") + kDemo), 0);
         // The threads outside the Trash have to survive; a service that cleared the whole account
         // would pass the check above.
         EXPECT_GT(count(std::string("SELECT COUNT(*) FROM threads WHERE in_trash=0") + kDemo), 0);
     }},

    // Item 8: any message id of a thread names it in every view.
    {"ConversationByALaterMessage",
     [](const Context& c, std::string& s) {
         s = thread(std::string(kLive) + " AND " + kMulti);
         // Asks with the id of the third message, while the "cs" pack has to answer with the id of
         // the thread.
         return c.get("?search=inbox&view=cv&th=" + nth(s, 2));
     },
     200, "", "",
     [](const HttpResult& r, const std::string& s) {
         const auto cs = packOf(r, "cs");
         ASSERT_FALSE(cs.empty());
         EXPECT_EQ(cs[0].text, s);
     }},
    {"OriginalByThreadId",
     [](const Context& c, std::string& s) {
         // kNamed is needed for the check, which looks up msg_key among the messages by this same
         // id.
         s = thread(std::string(kMulti) + " AND " + kNamed);
         return c.get("?view=om&th=" + s);
     },
     200, "", "",
     [](const HttpResult& r, const std::string& s) {
         EXPECT_NE(r.body.find("Message-ID: " + sql("SELECT msg_key FROM messages WHERE public_id=?1", s).value()),
                   std::string::npos);
     }},
    {"AttachmentByThreadId",
     [](const Context& c, std::string& s) {
         // Thread id, colon, attachment id. If the demo mail had no attachment the value would be
         // ":", and substr(17) would throw, so the row fails instead of passing with nothing
         // tested.
         s = sql("SELECT t.public_id || ':' || a.public_id FROM attachments a JOIN messages m ON m.id=a.message_id "
                 "JOIN threads t ON t.id=m.thread_id JOIN accounts u ON u.id=t.account_id WHERE u.name='demo' LIMIT 1")
                 .value_or(":");
         return c.get("?view=att&th=" + s.substr(0, 16) + "&attid=" + s.substr(17) + "&disp=attd");
     },
     200, "", "",
     [](const HttpResult& r, const std::string& s) {
         // sql returns an optional, and an empty one equals no string, so an attachment that is
         // not in the database fails here even if the body is empty too.
         EXPECT_EQ(r.body, sql("SELECT data FROM attachments WHERE public_id=?1", s.substr(17)));
     }},

    // Item 9: the print view; system labels as categories.
    {"PrintView",
     [](const Context& c, std::string& s) {
         s = thread(kMulti);
         // The number of unread messages has to be taken before the page is requested, because the
         // check compares it with the number afterwards.
         const std::string unread = sql("SELECT n_unread FROM threads WHERE public_id=?1", s).value_or("");
         const HttpResult r = c.get("?view=pt&th=" + s + "&search=inbox");
         s += "/" + unread;
         return r;
     },
     200, "", "",
     [](const HttpResult& r, const std::string& both) {
         const std::string s = both.substr(0, 16);
         EXPECT_EQ(packOf(r, "cs").at(0).text, s);
         const auto packs = readPacks(r.body);
         // One "mi" pack for each message stored in the thread.
         EXPECT_EQ(packsOf(packs, "mi").size(),
                   static_cast<std::size_t>(
                       count("SELECT COUNT(*) FROM messages WHERE thread_id=(SELECT id FROM threads WHERE "
                             "public_id=?1)",
                             s)));
         // Every message's body, and nothing marked read by printing.
         std::size_t last = 0;
         for (const ReadPack& p : packs) {
             // Adds 1 for each "mb" pack whose second value after the type is "0"; item 0 is the
             // type here, so that is item 2. The type is tested first, so other packs are not
             // parsed. Each message is expected to have one such pack, hence the comparison with
             // the number of "mi" packs.
             last += p.type == "mb" && parsePack(p).items.at(2).text == "0" ? 1 : 0;
         }
         EXPECT_EQ(last, packsOf(packs, "mi").size());
         EXPECT_EQ(sql("SELECT n_unread FROM threads WHERE public_id=?1", s), both.substr(17));
     }},

    // Item 12: the contacts are listed (their own test walks the contact form); settings are
    // refused clearly until they exist.
    {"ContactsListed", [](const Context& c, std::string&) { return c.get("?view=cl&search=contacts"); }, 200, "", "",
     [](const HttpResult& r, const std::string&) {
         const auto packs = readPacks(r.body);
         ASSERT_EQ(packsOf(packs, "cls").size(), 1u);
         // The first value of "cls" states the number of contacts, which has to equal the number
         // of "co" packs on the page. Item 0 is the type, as parsePack leaves it in.
         EXPECT_EQ(parsePack(packsOf(packs, "cls")[0]).items.at(1).text, std::to_string(packsOf(packs, "co").size()));
     }},
    {"SettingsRefused", [](const Context& c, std::string&) { return c.get("?view=pr&search=inbox"); }, 501, "ar", "0",
     [](const HttpResult& r, const std::string&) { EXPECT_TRUE(packsOf(readPacks(r.body), "t").empty()); }},
};

// Inherits the suite setup of Clients2004, so the rows get a service and a database that the
// TEST_F tests do not touch.
class Requests2004 : public Clients2004, public ::testing::WithParamInterface<Row>
{
};

TEST_P(Requests2004, AnsweredAndDoneAsTheServiceOfTheTimeDid)
{
    const Row& row = GetParam();
    // Built when the first row runs, by which time the suite setup has started the service. An
    // object at namespace level would try to sign in before there is one.
    static const Context context; // one browser session for every row
    std::string subject;
    const HttpResult r = row.send(context, subject);
    EXPECT_EQ(r.status, row.status) << r.body;
    // An empty pack name marks a row that expects a page, where the status and the row's own check
    // decide.
    if (*row.pack) {
        const auto answer = packOf(r, row.pack);
        ASSERT_FALSE(answer.empty()) << r.body;
        // An "sr" pack has its success flag one position later than an "ar" pack: 0 for
        // ["ar",1,"ok"], 1 for "sr". In both, the message is right behind the flag.
        const std::size_t flag = std::string(row.pack) == "sr" ? 1 : 0;
        EXPECT_EQ(answer.at(flag).text, row.ok) << r.body;
        EXPECT_FALSE(answer.at(flag + 1).text.empty()); // always a message
    }
    // Runs even if the status or flag was wrong, since those are EXPECTs, but not if the answer
    // pack is missing, because the ASSERT above leaves the test.
    row.check(r, subject);
}

INSTANTIATE_TEST_SUITE_P(Rows, Requests2004, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Item 8: a thread is named by its first message, and keeps that name as it grows.
TEST_F(Clients2004, ThreadsAreNamedByTheirFirstMessageForLife)
{
    // IS NOT also compares with NULL, so a thread without any message is counted as wrong. With <>
    // the comparison would give NULL and the thread would go unnoticed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM threads t WHERE t.public_id IS NOT (SELECT public_id FROM messages m "
                    "WHERE m.thread_id=t.id ORDER BY m.id LIMIT 1)"),
              0);
    const Context c;
    const HttpResult sent = c.multipart(field("view", "sm") + field("to", "friend") + field("subject", "Named") +
                                        field("msgbody", "first") + field("at", c.b.token) + closing());
    // Position 3 of "sr" is the id of the thread. For a new conversation it is also the id of the
    // message, as the query below confirms.
    const std::string id = packOf(sent, "sr").at(3).text;
    ASSERT_EQ(id.size(), 16u) << sent.body;
    EXPECT_EQ(sql("SELECT t.public_id FROM messages m JOIN threads t ON t.id=m.thread_id WHERE m.public_id=?1", id),
              id);
    // The same id goes into both rm and th, because it names the first message as well as its
    // thread.
    const HttpResult reply = c.multipart(field("view", "sm") + field("to", "friend") + field("subject", "Re: Named") +
                                         field("msgbody", "second") + field("rm", id) + field("th", id) +
                                         field("at", c.b.token) + closing());
    EXPECT_EQ(packOf(reply, "sr").at(3).text, id);
    // The reply has to be stored in the same thread; the answer alone could repeat the id without
    // that.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE thread_id=(SELECT id FROM threads WHERE public_id=?1)", id),
              2);
}

// A thread from a database made before threads took their first message's id keeps its own
// id: views and actions answer to it as before, and to its messages' ids as well.
TEST_F(Clients2004, OlderThreadIdsAnswerAsBefore)
{
    // kMulti provides the third message used below, and kNamed a thread that still has the id of
    // one of its messages.
    const std::string named = thread(std::string(kLive) + " AND " + kMulti + " AND " + kNamed);
    ASSERT_FALSE(named.empty());
    // This id is given to the thread row and to none of its messages, which is the state the test
    // needs. It has 16 characters like the ids the service makes.
    const std::string old = "0123456789abcdef";
    {
        // The braces close this connection before the service is asked again.
        Connection outside(service->dbPath());
        Query(outside, "UPDATE threads SET public_id=?2 WHERE public_id=?1").with(named, old).run();
    }
    const Context c;
    // The message ids are looked up through the new thread id, so the list can only be built after
    // the update. The thread itself, its oldest message and its third one all have to lead to the
    // same conversation.
    for (const std::string& id : {old, nth(old, 0), nth(old, 2)}) {
        SCOPED_TRACE(id);
        const HttpResult conv = c.get("?search=inbox&view=cv&th=" + id);
        ASSERT_EQ(conv.status, 200);
        EXPECT_EQ(packOf(conv, "cs").at(0).text, old);
    }
    // No message bears the thread's id any more, so the service has to choose one: the original it
    // shows is that of the oldest message.
    EXPECT_NE(c.get("?view=om&th=" + old)
                  .body.find(sql("SELECT msg_key FROM messages WHERE public_id=?1", nth(old, 0)).value()),
              std::string::npos);
    const HttpResult star = c.get("?act=st&t=" + old + "&at=" + c.b.token);
    EXPECT_EQ(packOf(star, "ar").at(0).text, "1") << star.body;
    EXPECT_EQ(starredIn(old), "1");
    bool listed = false;
    for (const ReadPack& p : packsOf(readPacks(c.get("?search=inbox&view=tl&start=0").body), "t")) {
        for (const Literal& t : parsePack(p).items) {
            // The kind is tested first, because the pack's type string has no items and items[0]
            // would be out of range.
            listed = listed || (t.kind == Literal::Kind::Array && t.items[0].text == old);
        }
    }
    EXPECT_TRUE(listed);
}

// Item 9: "^I" and the other system labels list their folders, not an empty label.
TEST_F(Clients2004, SystemLabelsAsCategoriesListTheirFolders)
{
    const Context c;
    // Each label is paired with the folder whose listing it has to match. The inbox appears twice,
    // under a capital and a small letter.
    const std::pair<const char*, const char*> folders[] = {{"^I", "inbox"}, {"^i", "inbox"}, {"^t", "starred"},
                                                           {"^s", "spam"},  {"^k", "trash"}, {"^r", "drafts"}};
    for (const auto& [label, folder] : folders) {
        SCOPED_TRACE(label);
        // A caret does not belong in a URL as it stands, so the label is escaped; the request
        // after the loop writes the same thing out as %5Ei.
        const HttpResult byLabel = c.get("?search=cat&cat=" + TestHttp::escape(label) + "&view=tl&start=0");
        const HttpResult byFolder = c.get(std::string("?search=") + folder + "&view=tl&start=0");
        ASSERT_EQ(byLabel.status, 200);
        const auto ts = packOf(byLabel, "ts");
        // An ASSERT, since the [] access below is not checked.
        ASSERT_GE(ts.size(), 7u);
        EXPECT_EQ(ts[2].text, packOf(byFolder, "ts").at(2).text);
        // Compares the number of "t" packs, not of threads; the thread totals are compared in the
        // line above.
        EXPECT_EQ(packsOf(readPacks(byLabel.body), "t").size(), packsOf(readPacks(byFolder.body), "t").size());
    }
    // Two listings that were both empty would satisfy the loop, so at least the inbox has to
    // contain something.
    EXPECT_NE(packOf(c.get("?search=cat&cat=%5Ei&view=tl&start=0"), "ts").at(2).text, "0");
}

// Item 11: ts counts threads in position 2 and their messages in position 6.
TEST_F(Clients2004, ListingSummaryCountsThreadsAndMessages)
{
    const Context c;
    // The first text goes into the URL as it stands, which lets a row add cat= or q= to it. The
    // second states the same folder as a condition on the database, with nullptr for the search,
    // which has none here.
    const std::pair<const char*, const char*> folders[] = {
        {"inbox", "t.in_inbox=1 AND t.in_spam=0 AND t.in_trash=0"},
        {"all", "t.in_spam=0 AND t.in_trash=0"},
        {"trash", "t.in_trash=1"},
        {"cat&cat=family", "t.in_spam=0 AND t.in_trash=0 AND t.id IN (SELECT tl.thread_id FROM thread_labels tl "
                           "JOIN labels l ON l.id=tl.label_id WHERE l.name='family')"},
        {"query&q=the", nullptr},
    };
    for (const auto& [folder, where] : folders) {
        SCOPED_TRACE(folder);
        const auto ts = packOf(c.get(std::string("?search=") + folder + "&view=tl&start=0"), "ts");
        ASSERT_GE(ts.size(), 7u);
        const auto page = c.get(std::string("?search=") + folder + "&view=tl&start=0");
        std::int64_t messages = 0, threads = 0;
        for (const ReadPack& p : packsOf(readPacks(page.body), "t")) {
            for (const Literal& t : parsePack(p).items) {
                if (t.kind == Literal::Kind::Array) {
                    ++threads;
                    // Counts all messages of a listed thread. For the search this means that
                    // position 6 has to include messages that do not match the words themselves,
                    // as long as their thread is listed.
                    messages += count("SELECT COUNT(*) FROM messages WHERE thread_id=(SELECT id FROM threads WHERE "
                                      "public_id=?1)",
                                      t.items[0].text);
                }
            }
        }
        // The stated total can be compared with the entries on the page because the page size set
        // for the suite puts all threads on one page.
        EXPECT_EQ(ts[2].text, std::to_string(threads));
        EXPECT_EQ(ts[6].text, std::to_string(messages));
        if (std::string(folder) == "all") {
            EXPECT_GT(messages, threads); // the demo mail has conversations, so the two differ
        }
        // The search has no condition, and making a std::string from a null pointer would be
        // undefined.
        if (where) {
            EXPECT_EQ(ts[6].text,
                      std::to_string(count("SELECT COUNT(*) FROM messages m JOIN threads t ON t.id=m.thread_id JOIN "
                                           "accounts a ON a.id=t.account_id WHERE a.name='demo' AND " +
                                           std::string(where))));
        }
    }
}

// What D\((.*?)\); captures, match after match, in a page joined into one line.
std::vector<std::string> splitOnPackEnds(const std::string& text)
{
    std::vector<std::string> out;
    // Takes the text from each "D(" to the nearest ");" and goes on behind it, so "D(a);D(b);"
    // gives "a" and "b". It knows nothing of strings: a ");" inside one would end the pack too
    // early, which is the very thing the test below looks for.
    for (std::size_t at = text.find("D("); at != std::string::npos; at = text.find("D(", at)) {
        const std::size_t end = text.find(");", at + 2);
        if (end == std::string::npos) {
            // If this start has no end, a later one cannot have one either.
            break;
        }
        out.push_back(text.substr(at + 2, end - at - 2));
        // Moves behind the end mark, so a "D(" within the captured text does not start a match of
        // its own.
        at = end + 2;
    }
    return out;
}

// Item 10: strings escaped as the pages of the time did, so that a client splitting packs on
// D\((.*?)\); reads every thread, "<span id=\'_user_...\'\>" included.
TEST_F(Clients2004, PacksSplitOnTheirEndsReadWhole)
{
    const Context c;
    // Holds the marks that splitting depends on: ");" twice, "D(" and a complete small pack, with
    // a lone bracket between them.
    const std::string subject = "Lunch (today); bring D(esserts) ] ); and D([\"x\"]);";
    // The demo account writes to itself, so the message turns up in the inbox listing requested
    // next.
    ASSERT_EQ(c.multipart(field("view", "sm") + field("to", "demo") + field("subject", subject) +
                          field("msgbody", "Menu: soup); D(ip) <b>bold</b> it's \"fine\"") + field("at", c.b.token) +
                          closing())
                  .status,
              200);
    const HttpResult page = c.get("?search=inbox&view=tl&start=0");
    ASSERT_EQ(page.status, 200);
    // In the page this reads as a backslash before the < and another before the quote.
    EXPECT_NE(page.body.find("\\<span id=\\'_user_"), std::string::npos);
    std::string joined;
    for (char ch : page.body) {
        // Line breaks are dropped because the dot of the pattern does not match them, so a pack
        // spread over several lines would not be found.
        if (ch != '\n' && ch != '\r') {
            joined += ch;
        }
    }
    std::size_t threads = 0, packs = 0;
    bool found = false;
    for (const std::string& inner : splitOnPackEnds(joined)) {
        if (inner.rfind("[\"t\",", 0) == 0) {
            ++packs;
            // Whole: a pack that ends where its text ends, never inside a string.
            ReadPack p{"t", inner.substr(5, inner.size() - 6), {}};
            const Literal whole = parsePack(p);
            // The type string is one of the items but not a thread.
            threads += whole.items.size() - 1;
            for (const Literal& t : whole.items) {
                // The text looked for contains ");" itself, so finding it shows that this mark
                // came through inside a string and that the parser gives it back without its
                // escape.
                found = found ||
                        (t.kind == Literal::Kind::Array && t.items[6].text.find("Lunch (today);") != std::string::npos);
            }
        }
    }
    EXPECT_TRUE(found);
    // The threads found by splitting have to add up to the total in "ts", and the next line
    // compares the number of packs with what the line-based reader finds.
    EXPECT_EQ(std::to_string(threads), packOf(page, "ts").at(2).text);
    EXPECT_EQ(packs, packsOf(readPacks(page.body), "t").size());

    // The conversation's body chunks read whole the same way.
    const std::string id = thread("t.subject='" + std::string("Lunch (today); bring D(esserts) ] ); and D([\"x\"]);") +
                                  "' AND t.in_inbox=1");
    // The subject was pasted into the statement between single quotes, which works because it
    // contains none.
    ASSERT_FALSE(id.empty());
    const HttpResult conv = c.get("?search=inbox&view=cv&th=" + id);
    std::string flat;
    for (char ch : conv.body) {
        if (ch != '\n' && ch != '\r') {
            flat += ch;
        }
    }
    bool body = false;
    for (const std::string& inner : splitOnPackEnds(flat)) {
        if (inner.rfind("[\"mb\",", 0) == 0) {
            // This looks at the raw text and not at a parsed string, so the backslash between )
            // and ; has to be there. It keeps ");" from appearing inside the body and ending the
            // pack early.
            body = body || inner.find("soup)\\;") != std::string::npos;
        }
    }
    EXPECT_TRUE(body) << flat;
}

} // namespace
