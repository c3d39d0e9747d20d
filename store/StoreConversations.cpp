// Conversations opened: their cards, bodies and attachment facts; saved attachments' bytes.
#include "Sqlite.h"
#include "Store.h"
#include "Times.h"

#include <unordered_set>

namespace tarnbox::store {

// Cards and attachment facts are deleted and written afresh, while bodies are handled per message
// id so that collapsed cards can keep theirs. Labels are then changed by difference and the search
// row is made last, all in one transaction, so a failure leaves the earlier conversation as it
// was.
void Store::writeConversation(std::string_view threadId, const std::vector<protocol::MessageCard>& cards,
                              const std::optional<std::vector<std::string>>& labels, Time at)
{
    Transaction t(*db_);
    Query(*db_, "INSERT INTO conversations(thread_id, seen_at) VALUES (?1, ?2) ON CONFLICT(thread_id) DO UPDATE SET "
                "seen_at = excluded.seen_at")
        .with(threadId, ToMillis(at))
        .run();
    // The bodies are left out of this clearing on purpose: a collapsed card brings no text to
    // replace the kept one.
    Query(*db_, "DELETE FROM messages WHERE thread_id = ?1").with(threadId).run();
    Query(*db_, "DELETE FROM attachments WHERE thread_id = ?1").with(threadId).run();
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto& card = cards[i];
        // The card's position ties its attachments to it: the second attachment of the third card
        // is stored with card 2 and place 1, and conversation() uses that number to put it back.
        const auto place = static_cast<std::int64_t>(i);
        Query(*db_, "INSERT INTO messages(thread_id, place, message_id, unread, starred, from_name, from_address, "
                    "to_list, cc, reply_to, short_date, date, subject, snippet) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)")
            .with(threadId, place, card.messageId, card.unread, card.starred, card.fromName, card.fromAddress, card.to,
                  card.cc, card.replyTo, card.shortDate, card.date, card.subject, card.snippet)
            .run();
        for (std::size_t a = 0; a < card.attachments.size(); ++a) {
            const auto& att = card.attachments[a];
            Query(*db_, "INSERT INTO attachments(thread_id, card, place, attachment_id, name, type, size) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
                .with(threadId, place, static_cast<std::int64_t>(a), att.id, att.name, att.type, att.size)
                .run();
        }
        // A collapsed card keeps the body read before; an opened one replaces it.
        if (card.collapsed())
            continue;
        // Deleted first because the new body may have fewer chunks: going from five to three would
        // otherwise leave chunks 3 and 4 of the old text at the end.
        Query(*db_, "DELETE FROM bodies WHERE thread_id = ?1 AND message_id = ?2").with(threadId, card.messageId).run();
        for (std::size_t c = 0; c < card.body.size(); ++c) {
            Query(*db_, "INSERT OR REPLACE INTO bodies(thread_id, message_id, place, chunk) VALUES (?1, ?2, ?3, ?4)")
                .with(threadId, card.messageId, static_cast<std::int64_t>(c), card.body[c])
                .run();
        }
    }
    // Drops bodies of messages that have left the conversation. It must follow the loop, since the
    // subquery compares against the cards just inserted.
    Query(*db_, "DELETE FROM bodies WHERE thread_id = ?1 AND message_id NOT IN "
                "(SELECT message_id FROM messages WHERE thread_id = ?1)")
        .with(threadId)
        .run();

    // Without a value the thread's labels stay untouched; an empty list is an answer and removes
    // them all.
    if (labels) {
        const std::unordered_set<std::string> wanted(labels->begin(), labels->end());
        std::vector<std::string> held;
        {
            // The names are gathered first and the query's scope closed before any change, because
            // removing a label deletes from the members table being read here.
            Query q(*db_, "SELECT l.name FROM members m JOIN lists l ON l.id = m.list_id WHERE m.thread_id = ?1 AND "
                          "l.kind = 1");
            q.with(threadId);
            while (q.next())
                held.push_back(q.text(0));
        }
        // With A and B held and B and C wanted, A is removed, then B and C are added. Adding B
        // again does not repeat it in the thread's label text. The Here form is used because
        // applyAction would begin a second transaction inside this one.
        for (const auto& name : held)
            if (!wanted.contains(name))
                applyActionHere(threadId, protocol::ThreadAction::RemoveLabel, name);
        for (const auto& name : *labels)
            applyActionHere(threadId, protocol::ThreadAction::AddLabel, name);
    }
    // Comes after the cards, bodies and labels, since the search row is made from what the store
    // holds by then, and before the commit so that both change together.
    indexThread(threadId);
    t.commit();
}

// A row in conversations decides whether the thread is kept at all; without one the result is
// nullopt, while a kept conversation with no cards still comes back. Cards are read first, since
// attachments and bodies are then hung on them.
std::optional<StoredConversation> Store::conversation(std::string_view threadId)
{
    StoredConversation out;
    {
        Query q(*db_, "SELECT seen_at FROM conversations WHERE thread_id = ?1");
        q.with(threadId);
        if (!q.next())
            return std::nullopt;
        out.seenAt = FromMillis(q.integer(0));
    }
    {
        Query q(*db_, "SELECT message_id, unread, starred, from_name, from_address, to_list, cc, reply_to, "
                      "short_date, date, subject, snippet FROM messages WHERE thread_id = ?1 ORDER BY place");
        q.with(threadId);
        while (q.next()) {
            protocol::MessageCard card;
            card.messageId = q.text(0);
            card.unread = q.integer(1) != 0;
            card.starred = q.integer(2) != 0;
            card.fromName = q.text(3);
            card.fromAddress = q.text(4);
            card.to = q.text(5);
            card.cc = q.text(6);
            card.replyTo = q.text(7);
            card.shortDate = q.text(8);
            card.date = q.text(9);
            card.subject = q.text(10);
            card.snippet = q.text(11);
            out.cards.push_back(std::move(card));
        }
    }
    {
        Query q(*db_, "SELECT card, attachment_id, name, type, size FROM attachments WHERE thread_id = ?1 "
                      "ORDER BY card, place");
        q.with(threadId);
        while (q.next()) {
            // The stored position serves as an index because the cards were read in place order,
            // numbered from 0 without gaps by writeConversation. A row pointing past the last card
            // is skipped.
            const auto card = static_cast<std::size_t>(q.integer(0));
            if (card < out.cards.size())
                out.cards[card].attachments.push_back({q.text(1), q.text(2), q.text(3), q.text(4)});
        }
    }
    // The same cached statement serves each card: q ends with each turn, which resets it for the
    // next message id. A card with no kept chunks has an empty body.
    for (auto& card : out.cards) {
        Query q(*db_, "SELECT chunk FROM bodies WHERE thread_id = ?1 AND message_id = ?2 ORDER BY place");
        q.with(threadId, card.messageId);
        while (q.next())
            card.body.push_back(q.text(0));
    }
    Query q(*db_, "SELECT l.name FROM members m JOIN lists l ON l.id = m.list_id WHERE m.thread_id = ?1 AND "
                  "l.kind = 1 ORDER BY l.name");
    q.with(threadId);
    while (q.next())
        out.labels.push_back(q.text(0));
    return out;
}

std::optional<Time> Store::conversationSeenAt(std::string_view threadId)
{
    Query q(*db_, "SELECT seen_at FROM conversations WHERE thread_id = ?1");
    q.with(threadId);
    return q.next() ? std::optional<Time>(FromMillis(q.integer(0))) : std::nullopt;
}

std::vector<std::string> Store::notKept(const protocol::ListTarget& target, std::int64_t newest)
{
    std::vector<std::string> out;
    if (target.kind == protocol::ListTarget::Kind::Search || newest == 0)
        return out;
    // Looks the list up without making it; 0 means the store has none for this target, so there is
    // nothing to fetch.
    const std::int64_t list = listId(target, false);
    if (list == 0)
        return out;
    // The members' order is the listing's (members_order serves the inner query).
    Query q(*db_, "SELECT n.thread_id FROM (SELECT thread_id, generation, place FROM members WHERE list_id = ?1 "
                  "ORDER BY generation DESC, place, thread_id LIMIT ?2) n "
                  "WHERE NOT EXISTS (SELECT 1 FROM conversations c WHERE c.thread_id = n.thread_id) "
                  "ORDER BY n.generation DESC, n.place, n.thread_id");
    // The limit applies before kept conversations are filtered out: asking for 50 when 45 of those
    // are kept gives 5 threads, not 50 from further down. SQLite takes a negative limit as no
    // limit.
    q.with(list, newest < 0 ? std::int64_t{-1} : newest);
    while (q.next())
        out.push_back(q.text(0));
    return out;
}

std::optional<std::string> Store::threadOfMessage(std::string_view messageId)
{
    // There is no ordering, so if several kept threads hold the message, which one is returned is
    // not defined.
    Query q(*db_, "SELECT thread_id FROM messages WHERE message_id = ?1 LIMIT 1");
    q.with(messageId);
    return q.next() ? std::optional<std::string>(q.text(0)) : std::nullopt;
}

bool Store::saveAttachment(std::string_view threadId, std::string_view messageId, std::string_view attachmentId,
                           std::string_view bytes, Time at)
{
    const auto size = static_cast<std::int64_t>(bytes.size());
    // Refused before anything is written. This also guarantees that the loop below can end, since
    // the new attachment fits under the cap by itself.
    if (size > options_.savedBytesCap)
        return false;
    Transaction t(*db_);
    // Saving the same attachment again replaces its bytes and time, so it counts as newly saved
    // when room is made. The bytes go through bindBlob because with() would bind them as text.
    Query(*db_, "INSERT INTO saved(thread_id, message_id, attachment_id, bytes, size, saved_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(thread_id, message_id, attachment_id) DO UPDATE SET "
                "bytes = excluded.bytes, size = excluded.size, saved_at = excluded.saved_at")
        .with(threadId, messageId, attachmentId)
        .bindBlob(4, bytes)
        .bind(5, size)
        .bind(6, ToMillis(at))
        .run();
    // The oldest saved make room; the one just saved stays.
    while (true) {
        // Summed again after each deletion. With a cap of 100, older files of 60 and 30 and a new
        // one of 40, the sum is 130; dropping the oldest, 60, leaves 70 and the loop stops. Equal
        // times are settled by id. The deletions share the insert's transaction, so a failure
        // brings the older files back.
        Query sum(*db_, "SELECT coalesce(sum(size), 0) FROM saved");
        if (!sum.next() || sum.integer(0) <= options_.savedBytesCap)
            break;
        Query(*db_, "DELETE FROM saved WHERE id = (SELECT id FROM saved WHERE NOT (thread_id = ?1 AND "
                    "message_id = ?2 AND attachment_id = ?3) ORDER BY saved_at, id LIMIT 1)")
            .with(threadId, messageId, attachmentId)
            .run();
    }
    t.commit();
    return true;
}

std::optional<std::string> Store::savedAttachment(std::string_view threadId, std::string_view messageId,
                                                  std::string_view attachmentId)
{
    Query q(*db_, "SELECT bytes FROM saved WHERE thread_id = ?1 AND message_id = ?2 AND attachment_id = ?3");
    q.with(threadId, messageId, attachmentId);
    // An attachment saved with no bytes gives an empty string, one that is not saved gives
    // nullopt.
    return q.next() ? std::optional<std::string>(q.text(0)) : std::nullopt;
}

std::int64_t Store::savedBytes()
{
    // A sum over no rows is NULL in SQL; coalesce makes it 0.
    Query q(*db_, "SELECT coalesce(sum(size), 0) FROM saved");
    return q.next() ? q.integer(0) : 0;
}

} // namespace tarnbox::store
