// The test control page's changes to the stored mail: what a test does to the service behind its
// client's back (the sessions end, an archived thread comes back, a thread's id is lost), through
// the service's own code rather than SQL of the test's on its database.
#include "service/Mail.h"
#include "service/Routes.h"
#include "service/Store.h"

#include <string>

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

} // namespace

// do=end-sessions                              every mail session ends (clients must sign in again)
// do=to-inbox&thread=ID[&user=NAME]            the thread is back in the inbox
// do=forget-thread&thread=ID[&user=NAME]       the thread's id is no longer known
// do=add-attachment&beside=ATTACHMENT&filename=NAME&data=BYTES[&user=NAME]
//                                              one more attachment, on the message of another
// user defaults to demo. Answers 200 "done", 400 for a malformed request, 404 for an unknown thread.
void registerAdminRoutes(httplib::Server& server, Context& ctx)
{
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
