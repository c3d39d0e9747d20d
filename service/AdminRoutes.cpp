// The test control page's changes to the stored mail: what a test does to the service behind its
// client's back (the sessions end, an archived thread comes back, a thread's id is lost), and what
// it reads of what was stored, through the service's own code rather than SQL of the test's on its
// database.
#include "service/Mail.h"
#include "service/Routes.h"
#include "service/Store.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::service {

namespace {

bool fromLoopback(const httplib::Request& req)
{
    return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" || req.remote_addr == "::ffff:127.0.0.1";
}

void answer(httplib::Response& res, int status, const std::string& text)
{
    res.status = status;
    res.set_content(text + "\n", "text/plain");
}

// One field of a record: "NAME LENGTH\n" then the bytes and "\n", so that any bytes fit.
void field(std::string& out, const char* name, std::string_view bytes)
{
    out += name;
    out += ' ';
    out += std::to_string(bytes.size());
    out += '\n';
    out += bytes;
    out += '\n';
}

// do=messages&subject=S&sent=0|1: the account's messages with that subject (received or its own
// sent ones), oldest first, each "message\n" and its fields body, thread, in-reply-to, then a
// file and a data field for each attachment.
std::string storedMessages(Connection& conn, std::int64_t account, const std::string& subject, bool sent)
{
    struct Row
    {
        std::int64_t id;
        std::string body, thread, inReplyTo;
    };
    std::vector<Row> rows;
    {
        Query q(conn, "SELECT m.id, m.body, t.public_id, m.in_reply_to FROM messages m JOIN threads t ON "
                      "t.id=m.thread_id WHERE t.account_id=?1 AND m.subject=?2 AND m.is_sent=?3 ORDER BY m.id");
        q.with(account, subject, sent ? 1 : 0);
        while (q.next())
            rows.push_back({q.integer(0), q.text(1), q.text(2), q.text(3)});
    }
    std::string out;
    for (const Row& row : rows) {
        out += "message\n";
        field(out, "body", row.body);
        field(out, "thread", row.thread);
        field(out, "in-reply-to", row.inReplyTo);
        Query a(conn, "SELECT filename, data FROM attachments WHERE message_id=?1 ORDER BY id");
        a.with(row.id);
        while (a.next()) {
            field(out, "file", a.view(0));
            field(out, "data", a.view(1));
        }
    }
    return out;
}

} // namespace

// do=end-sessions                              every mail session ends (clients must sign in again)
// do=to-inbox&thread=ID[&user=NAME]            the thread is back in the inbox
// do=forget-thread&thread=ID[&user=NAME]       the thread's id is no longer known
// do=add-attachment&beside=ATTACHMENT&filename=NAME&data=BYTES[&user=NAME]
//                                              one more attachment, on the message of another
// user defaults to demo. Answers 200 "done", 400 for a malformed request, 404 for an unknown thread.
// GET /_admin, the same way: do=messages&subject=S&sent=0|1 (see storedMessages), do=labels&thread=ID
// (its user labels, a line each, sorted), do=attachment&id=ATTACHMENT (its bytes).
void registerAdminRoutes(httplib::Server& server, Context& ctx)
{
    server.Get("/_admin", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (!fromLoopback(req)) {
            res.status = 403;
            return;
        }
        auto conn = ctx.db.acquire();
        Store store(*conn);
        const std::string user = req.has_param("user") ? req.get_param_value("user") : std::string("demo");
        const auto account = store.findAccount(user);
        if (!account) {
            answer(res, 404, "no account " + user);
            return;
        }
        const std::string what = req.get_param_value("do");
        if (what == "messages") {
            res.set_content(
                storedMessages(*conn, account->id, req.get_param_value("subject"), req.get_param_value("sent") == "1"),
                "application/octet-stream");
        } else if (what == "labels") {
            const auto thread = store.loadThread(account->id, req.get_param_value("thread"), false);
            if (!thread) {
                answer(res, 404, "no thread " + req.get_param_value("thread"));
                return;
            }
            std::vector<std::string> labels = thread->labels;
            std::sort(labels.begin(), labels.end());
            std::string out;
            for (const std::string& label : labels)
                out += label + "\n";
            res.set_content(out, "text/plain");
        } else if (what == "attachment") {
            Query q(*conn, "SELECT a.data FROM attachments a JOIN messages m ON m.id=a.message_id JOIN threads t ON "
                           "t.id=m.thread_id WHERE a.public_id=?1 AND t.account_id=?2");
            if (!q.with(req.get_param_value("id"), account->id).next()) {
                answer(res, 404, "no attachment " + req.get_param_value("id"));
                return;
            }
            res.set_content(std::string(q.view(0)), "application/octet-stream");
        } else {
            answer(res, 400, "unknown do=" + what);
        }
    });

    server.Post("/_admin", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (!fromLoopback(req)) {
            res.status = 403;
            return;
        }
        auto conn = ctx.db.acquire();
        Store store(*conn);
        const std::string what = req.get_param_value("do");
        if (what == "end-sessions") {
            Query(*conn, "DELETE FROM mail_sessions").run();
            answer(res, 200, "done");
            return;
        }
        const std::string user = req.has_param("user") ? req.get_param_value("user") : std::string("demo");
        const auto account = store.findAccount(user);
        if (!account) {
            answer(res, 404, "no account " + user);
            return;
        }
        if (what == "to-inbox" || what == "forget-thread") {
            const std::string thread = req.get_param_value("thread");
            if (what == "to-inbox") {
                const ActionResult result = applyAction(store, account->id, thread, "ib");
                answer(res, result.ok ? 200 : result.status, result.ok ? "done" : result.message);
                return;
            }
            Transaction tx(*conn);
            const int changed = Query(*conn, "UPDATE threads SET public_id='lost' || public_id "
                                             "WHERE account_id=?1 AND public_id=?2")
                                    .with(account->id, thread)
                                    .run();
            tx.commit();
            answer(res, changed == 1 ? 200 : 404, changed == 1 ? "done" : "no thread " + thread);
            return;
        }
        if (what == "add-attachment") {
            const std::string beside = req.get_param_value("beside");
            const std::string filename = req.get_param_value("filename");
            if (filename.empty()) {
                answer(res, 400, "add-attachment needs a filename");
                return;
            }
            Transaction tx(*conn);
            std::int64_t message = 0;
            {
                Query q(*conn, "SELECT a.message_id FROM attachments a JOIN messages m ON m.id=a.message_id "
                               "JOIN threads t ON t.id=m.thread_id WHERE a.public_id=?1 AND t.account_id=?2");
                if (q.with(beside, account->id).next())
                    message = q.integer(0);
            }
            if (message == 0) {
                answer(res, 404, "no attachment " + beside);
                return;
            }
            store.addAttachment(message, filename, "text/plain", req.get_param_value("data"));
            tx.commit();
            answer(res, 200, "done");
            return;
        }
        answer(res, 400, "unknown do=" + what);
    });
}

} // namespace tarnbox::service
