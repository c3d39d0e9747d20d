// Actions: each changes what it names (threads, one message, a label, Spam or the Trash) and nothing else.
#include "service/Mail.h"

#include <unordered_set>

namespace tarnbox::service {

namespace {

// The statement's one parameter, ?1, is the thread's row id. The change count is dropped, so
// matching no rows still counts as success.
void setThread(Connection& c, std::int64_t id, const char* sql)
{
    Query(c, sql).with(id).run();
}

constexpr const char* kLastMessage = "(SELECT id FROM messages WHERE thread_id=?1 ORDER BY date DESC, id DESC LIMIT 1)";

} // namespace

bool isLabelName(const std::string& name)
{
    if (name.empty() || name.size() > 40 || name.front() == '^' || name.front() == ' ' || name.back() == ' ') {
        return false;
    }
    for (unsigned char ch : name) {
        if (ch < 0x20 || ch == 0x7F ||
            std::string_view("[]\"'\\,<>&;").find(static_cast<char>(ch)) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

namespace {

// One action inside the caller's transaction, which a refusal rolls back.
ActionResult applyActionIn(Store& store, std::int64_t accountId, const std::string& threadId, const std::string& act)
{
    Connection& c = store.connection();
    const auto id = store.threadRowId(accountId, threadId);
    if (!id) {
        return {404, false, "That conversation could not be found."};
    }
    std::string code = act;
    std::string label;
    if (act.rfind("ac_", 0) == 0 || act.rfind("rc_", 0) == 0) {
        label = act.substr(3);
        const bool add = act[0] == 'a';
        static const std::pair<const char*, const char*> system[] = {
            {"^i", "ib"}, {"^t", "st"}, {"^u", "ur"}, {"^s", "sp"}, {"^k", "tr"}};
        static const std::pair<const char*, const char*> systemRemove[] = {
            {"^i", "archive"}, {"^t", "xst"}, {"^u", "rd"}, {"^s", "us"}, {"^k", "untrash"}};
        code.clear();
        for (const auto& [name, mapped] : add ? system : systemRemove) {
            if (label == name) {
                code = mapped;
            }
        }
        if (code.empty()) {
            if (!isLabelName(label)) {
                return {400, false, "That label name is not allowed."};
            }
            if (add) {
                store.addLabel(accountId, *id, label);
            } else {
                store.removeLabel(accountId, *id, label);
            }
            return {200, true, add ? "The label has been applied." : "The label has been removed."};
        }
    }
    std::string message;
    if (code == "tr") {
        setThread(c, *id, "UPDATE threads SET in_trash=1 WHERE id=?1");
        message = "The conversation has been moved to the Trash.";
    } else if (code == "untrash") {
        setThread(c, *id, "UPDATE threads SET in_trash=0 WHERE id=?1");
        message = "The conversation has been moved out of the Trash.";
    } else if (code == "rd") {
        setThread(c, *id, "UPDATE messages SET unread=0 WHERE thread_id=?1");
        message = "The conversation has been marked as read.";
    } else if (code == "ur") {
        setThread(c, *id, (std::string("UPDATE messages SET unread=1 WHERE id=") + kLastMessage).c_str());
        message = "The conversation has been marked as unread.";
    } else if (code == "st") {
        setThread(c, *id, (std::string("UPDATE messages SET starred=1 WHERE id=") + kLastMessage).c_str());
        message = "The conversation has been starred.";
    } else if (code == "xst") {
        setThread(c, *id, "UPDATE messages SET starred=0 WHERE thread_id=?1");
        message = "The star has been removed.";
    } else if (code == "ib") {
        setThread(c, *id, "UPDATE threads SET in_inbox=1, in_trash=0, in_spam=0 WHERE id=?1");
        message = "The conversation has been moved to the Inbox.";
    } else if (code == "archive") {
        setThread(c, *id, "UPDATE threads SET in_inbox=0 WHERE id=?1");
        message = "The conversation has been archived.";
    } else if (code == "sp") {
        setThread(c, *id, "UPDATE threads SET in_spam=1 WHERE id=?1");
        message = "The conversation has been marked as spam.";
    } else if (code == "us") {
        setThread(c, *id, "UPDATE threads SET in_spam=0, in_inbox=1 WHERE id=?1");
        message = "The conversation has been unmarked as spam.";
    } else if (code == "dl") {
        bool removable = false;
        {
            Query q(c, "SELECT in_trash OR in_spam FROM threads WHERE id=?1");
            q.with(*id);
            removable = q.next() && q.integer(0) != 0;
        }
        if (!removable) {
            return {409, false, "Only conversations in the Trash or Spam can be deleted forever."};
        }
        setThread(c, *id, "DELETE FROM threads WHERE id=?1");
        message = "The conversation has been deleted forever.";
    } else {
        return {400, false, "Unknown action."};
    }
    return {200, true, message};
}

} // namespace

ActionResult applyAction(Store& store, std::int64_t accountId, const std::string& threadId, const std::string& act)
{
    return applyAction(store, accountId, std::vector<std::string>{threadId}, act);
}

ActionResult applyAction(Store& store, std::int64_t accountId, const std::vector<std::string>& threadIds,
                         const std::string& act)
{
    if (threadIds.size() > kMaxActionThreads) {
        return {400, false, "At most " + std::to_string(kMaxActionThreads) + " conversations can be changed at once."};
    }
    Transaction tx(store.connection());
    ActionResult r{404, false, "That conversation could not be found."};
    std::unordered_set<std::string> done;
    for (const std::string& id : threadIds) {
        if (!done.insert(id).second) {
            continue; // named twice, done once
        }
        r = applyActionIn(store, accountId, id, act);
        if (!r.ok) {
            return r; // none of them is changed
        }
    }
    if (r.ok) {
        tx.commit();
    }
    return r;
}

bool isAccountAction(const std::string& act)
{
    for (const char* prefix : {"cc_", "dc_", "nc_", "es_", "et_"}) {
        if (act.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

ActionResult applyAccountAction(Store& store, std::int64_t accountId, const std::string& act)
{
    Connection& c = store.connection();
    Transaction tx(c);
    const std::string code = act.substr(0, 3);
    const std::string rest = act.substr(3);
    auto labelExists = [&](const std::string& name) {
        Query q(c, "SELECT 1 FROM labels WHERE account_id=?1 AND name=?2");
        q.with(accountId, name);
        return q.next();
    };
    std::string message;
    if (code == "es_" || code == "et_") {
        const bool spam = code == "es_";
        // The folder as it lists: what is in the Trash is not in Spam as well.
        Query(c, spam ? "DELETE FROM threads WHERE account_id=?1 AND in_spam=1 AND in_trash=0"
                      : "DELETE FROM threads WHERE account_id=?1 AND in_trash=1")
            .with(accountId)
            .run();
        message = spam ? "Spam has been emptied." : "The Trash has been emptied.";
    } else if (code == "cc_") {
        if (!isLabelName(rest)) {
            return {400, false, "That label name is not allowed."};
        }
        if (labelExists(rest)) {
            return {409, false, "A label of that name already exists."};
        }
        Query(c, "INSERT INTO labels(account_id, name) VALUES(?1, ?2)").with(accountId, rest).run();
        message = "The label has been created.";
    } else if (code == "dc_") {
        if (Query(c, "DELETE FROM labels WHERE account_id=?1 AND name=?2").with(accountId, rest).run() == 0) {
            return {404, false, "That label could not be found."};
        }
        message = "The label has been deleted.";
    } else {
        // nc_OLD^NEW: the old name is the one before a "^" that names a label of the account.
        std::string from, to;
        for (std::size_t at = rest.find('^'); at != std::string::npos; at = rest.find('^', at + 1)) {
            if (labelExists(rest.substr(0, at))) {
                from = rest.substr(0, at);
                to = rest.substr(at + 1);
                break;
            }
        }
        if (from.empty()) {
            return {404, false, "That label could not be found."};
        }
        if (!isLabelName(to)) {
            return {400, false, "That label name is not allowed."};
        }
        if (to != from && labelExists(to)) {
            return {409, false, "A label of that name already exists."};
        }
        Query(c, "UPDATE labels SET name=?3 WHERE account_id=?1 AND name=?2").with(accountId, from, to).run();
        message = "The label has been renamed.";
    }
    tx.commit();
    return {200, true, message};
}

ActionResult trashMessage(Store& store, std::int64_t accountId, const std::string& messageId)
{
    Connection& c = store.connection();
    Transaction tx(c);
    std::int64_t messageRow = 0, threadRow = 0, date = 0;
    std::string threadPublic;
    {
        Query q(c, "SELECT m.id, m.thread_id, m.date, t.public_id FROM messages m JOIN threads t ON t.id=m.thread_id "
                   "WHERE t.account_id=?1 AND m.public_id=?2");
        q.with(accountId, messageId);
        if (!q.next()) {
            return {404, false, "That message could not be found."};
        }
        messageRow = q.integer(0);
        threadRow = q.integer(1);
        date = q.integer(2);
        threadPublic = q.text(3);
    }
    std::int64_t others = 0;
    {
        Query q(c, "SELECT COUNT(*) FROM messages WHERE thread_id=?1 AND id<>?2");
        q.with(threadRow, messageRow);
        q.next();
        others = q.integer(0);
    }
    if (others == 0) {
        setThread(c, threadRow, "UPDATE threads SET in_trash=1 WHERE id=?1");
    } else {
        // The message goes on alone in the Trash, with its thread's labels; the thread keeps its
        // id and the rest of its messages.
        std::string subject;
        bool spam = false;
        {
            Query q(c, "SELECT subject, in_spam FROM threads WHERE id=?1");
            q.with(threadRow);
            q.next();
            subject = q.text(0);
            spam = q.integer(1) != 0;
        }
        const std::int64_t trashed = store.createThread(accountId, subject, date, false);
        if (messageId != threadPublic) {
            Query(c, "UPDATE threads SET public_id=?2 WHERE id=?1").with(trashed, messageId).run();
        }
        Query(c, "UPDATE threads SET in_trash=1, in_spam=?2 WHERE id=?1").with(trashed, spam ? 1 : 0).run();
        Query(c, "INSERT INTO thread_labels(thread_id, label_id) SELECT ?2, label_id FROM thread_labels "
                 "WHERE thread_id=?1")
            .with(threadRow, trashed)
            .run();
        std::int64_t bytes = 0;
        {
            Query q(c, "SELECT length(body) + COALESCE((SELECT SUM(length(data)) FROM attachments "
                       "WHERE message_id=?1), 0) FROM messages WHERE id=?1");
            q.with(messageRow);
            q.next();
            bytes = q.integer(0);
        }
        Query(c, "UPDATE messages SET thread_id=?2 WHERE id=?1").with(messageRow, trashed).run();
        Query(c, "UPDATE threads SET stored_bytes=stored_bytes+?2 WHERE id=?1").with(trashed, bytes).run();
        Query(c, "UPDATE threads SET stored_bytes=stored_bytes-?2, "
                 "last_date=(SELECT MAX(date) FROM messages WHERE thread_id=?1) WHERE id=?1")
            .with(threadRow, bytes)
            .run();
    }
    tx.commit();
    return {200, true, "The message has been moved to the Trash."};
}

} // namespace tarnbox::service
