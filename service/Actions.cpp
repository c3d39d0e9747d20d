// Thread actions: each changes the one thread it names and nothing else.
#include "service/Mail.h"

namespace tarnbox::service {

namespace {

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

ActionResult applyAction(Store& store, std::int64_t accountId, const std::string& threadId, const std::string& act)
{
    Connection& c = store.connection();
    Transaction tx(c);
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
            tx.commit();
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
    tx.commit();
    return {200, true, message};
}

} // namespace tarnbox::service
