// Work made while the service could not be reached: the queue of thread actions and the Outbox.
#include "Sqlite.h"
#include "Store.h"
#include "Times.h"

#include <array>
#include <utility>

namespace tarnbox::store {

using protocol::ThreadAction;

namespace {

// Names of our own, so a change to the service's codes never reads a kept action differently.
constexpr std::array<std::pair<ThreadAction, const char*>, 13> kActionNames = {{
    {ThreadAction::Trash, "trash"},
    {ThreadAction::MarkRead, "read"},
    {ThreadAction::MarkUnread, "unread"},
    {ThreadAction::Star, "star"},
    {ThreadAction::Unstar, "unstar"},
    {ThreadAction::Archive, "archive"},
    {ThreadAction::MoveToInbox, "inbox"},
    {ThreadAction::Spam, "spam"},
    {ThreadAction::NotSpam, "not-spam"},
    {ThreadAction::DeleteForever, "delete-forever"},
    {ThreadAction::Untrash, "untrash"},
    {ThreadAction::AddLabel, "add-label"},
    {ThreadAction::RemoveLabel, "remove-label"},
}};

const char* ActionName(ThreadAction action)
{
    for (const auto& [a, name] : kActionNames)
        if (a == action)
            return name;
    throw StoreError("An action the store cannot keep");
}

ThreadAction ActionNamed(const std::string& name)
{
    for (const auto& [a, n] : kActionNames)
        if (name == n)
            return a;
    throw StoreError("The store's queue holds an action it does not know: " + name);
}

constexpr const char* kStateNames[] = {"waiting", "posting", "refused"};

OutboxMessage::State StateNamed(const std::string& name)
{
    for (std::size_t i = 0; i < std::size(kStateNames); ++i)
        if (name == kStateNames[i])
            return static_cast<OutboxMessage::State>(i);
    throw StoreError("The Outbox holds a message in a state it does not know: " + name);
}

// What the user made and the service has not taken yet is worth a sync to the disk: a power cut
// right after must not lose it.
class Durable
{
public:
    explicit Durable(Db& db) : db_(db) { db_.exec("PRAGMA synchronous = FULL"); }
    ~Durable()
    {
        try {
            db_.exec("PRAGMA synchronous = NORMAL");
        } catch (const StoreError&) {
            // Stays FULL: slower, never less safe.
        }
    }
    Durable(const Durable&) = delete;
    Durable& operator=(const Durable&) = delete;

private:
    Db& db_;
};

} // namespace

std::int64_t Store::queueAction(std::string_view threadId, ThreadAction action, std::string_view label, Time at)
{
    if (action == ThreadAction::DeleteForever)
        throw StoreError("Delete forever needs the mail service; it is never kept for later");
    Durable durable(*db_);
    Transaction t(*db_);
    applyActionHere(threadId, action, label);
    Query(*db_, "INSERT INTO queued_actions(thread_id, action, label, made_at) VALUES (?1, ?2, ?3, ?4)")
        .with(threadId, ActionName(action), label, ToMillis(at))
        .run();
    const std::int64_t seq = db_->lastInsertId();
    t.commit();
    return seq;
}

std::vector<QueuedAction> Store::queuedActions()
{
    std::vector<QueuedAction> out;
    Query q(*db_, "SELECT seq, thread_id, action, label, made_at FROM queued_actions ORDER BY seq");
    while (q.next())
        out.push_back({q.integer(0), q.text(1), ActionNamed(q.text(2)), q.text(3), FromMillis(q.integer(4))});
    return out;
}

void Store::dropQueued(std::int64_t seq)
{
    Durable durable(*db_);
    Query(*db_, "DELETE FROM queued_actions WHERE seq = ?1").with(seq).run();
}

void Store::dropSentQueued(std::int64_t seq)
{
    Query(*db_, "DELETE FROM queued_actions WHERE seq = ?1").with(seq).run();
}

std::string Store::keptSubject(std::string_view threadId)
{
    Query q(*db_, "SELECT subject FROM threads WHERE id = ?1");
    q.with(threadId);
    return q.next() ? q.text(0) : std::string();
}

std::int64_t Store::keepInOutbox(const OutboxMessage& m, Time at)
{
    if (m.composeId.empty())
        throw StoreError("A message kept in the Outbox needs its compose id");
    Durable durable(*db_);
    Transaction t(*db_);
    {
        Query held(*db_, "SELECT 1 FROM outbox WHERE compose_id = ?1");
        held.with(m.composeId);
        if (held.next())
            throw StoreError("The Outbox already holds a message with the compose id " + m.composeId);
    }
    Query q(*db_,
            "INSERT INTO outbox(compose_id, to_list, cc, subject, body, thread_id, message_id, attachment_name, "
            "attachment_type, attachment, made_at, bcc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    q.with(m.composeId, m.to, m.cc, core::Utf16ToUtf8(m.subject), core::Utf16ToUtf8(m.body), m.threadId, m.messageId,
           m.attachmentName, m.attachmentType);
    q.bindBlob(10, m.attachment).bind(11, ToMillis(at)).bind(12, m.bcc);
    q.run();
    const std::int64_t seq = db_->lastInsertId();
    t.commit();
    return seq;
}

std::vector<OutboxMessage> Store::outbox()
{
    std::vector<OutboxMessage> out;
    Query q(*db_, "SELECT seq, compose_id, to_list, cc, subject, body, thread_id, message_id, attachment_name, "
                  "attachment_type, attachment, state, reason, made_at, posted_at, bcc FROM outbox ORDER BY seq");
    const auto& codePage = core::CodePage::system();
    while (q.next()) {
        OutboxMessage m;
        m.seq = q.integer(0);
        m.composeId = q.text(1);
        m.to = q.text(2);
        m.cc = q.text(3);
        m.subject = codePage.toUtf16(q.text(4));
        m.body = codePage.toUtf16(q.text(5));
        m.threadId = q.text(6);
        m.messageId = q.text(7);
        m.attachmentName = q.optText(8);
        m.attachmentType = q.text(9);
        m.attachment = q.text(10);
        m.state = StateNamed(q.text(11));
        m.reason = q.text(12);
        m.madeAt = FromMillis(q.integer(13));
        if (!q.isNull(14))
            m.postedAt = FromMillis(q.integer(14));
        m.bcc = q.text(15);
        out.push_back(std::move(m));
    }
    return out;
}

void Store::markPosting(std::int64_t seq, Time at)
{
    Durable durable(*db_);
    Query(*db_, "UPDATE outbox SET state = 'posting', posted_at = ?2 WHERE seq = ?1").with(seq, ToMillis(at)).run();
}

void Store::markRefused(std::int64_t seq, std::string_view reason)
{
    Durable durable(*db_);
    Query(*db_, "UPDATE outbox SET state = 'refused', reason = ?2 WHERE seq = ?1").with(seq, reason).run();
}

void Store::replaceInOutbox(const OutboxMessage& m)
{
    Durable durable(*db_);
    Transaction t(*db_);
    {
        // Posted with no answer yet: the service may have taken it. Made waiting again by an edit,
        // it would be sent a second time.
        Query state(*db_, "SELECT state FROM outbox WHERE seq = ?1");
        state.with(m.seq);
        if (!state.next())
            throw StoreError("The Outbox no longer holds that message");
        if (state.text(0) == "posting")
            throw StoreError("That message may have been sent already; it cannot be changed before the mail "
                             "service is asked");
    }
    Query q(*db_, "UPDATE outbox SET to_list = ?2, cc = ?3, subject = ?4, body = ?5, attachment_name = ?6, "
                  "attachment_type = ?7, attachment = ?8, state = 'waiting', reason = '', posted_at = NULL, "
                  "bcc = ?9 WHERE seq = ?1");
    q.with(m.seq, m.to, m.cc, core::Utf16ToUtf8(m.subject), core::Utf16ToUtf8(m.body), m.attachmentName,
           m.attachmentType);
    q.bindBlob(8, m.attachment).bind(9, m.bcc).run();
    t.commit();
}

void Store::dropFromOutbox(std::int64_t seq)
{
    Durable durable(*db_);
    Query(*db_, "DELETE FROM outbox WHERE seq = ?1").with(seq).run();
}

} // namespace tarnbox::store
