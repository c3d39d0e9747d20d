// Sending: the sender's copy, one copy per local recipient, a bounce for the rest.
#include "service/Address.h"
#include "service/Contacts.h"
#include "service/Mail.h"
#include "service/Text.h"

#include <algorithm>
#include <set>

namespace tarnbox::service {

namespace {

std::string senderName(const Account& a)
{
    return a.displayName.empty() ? a.name : a.displayName;
}

// The local account an entry names: a bare account name or NAME@DOMAIN of this service.
std::optional<Account> localRecipient(Store& store, const Mailbox& box, const std::string& domain)
{
    // The last '@' splits the entry, so whatever precedes it stays in the name part. An entry
    // without one is looked up only when it passes isAccountName.
    const auto at = box.address.rfind('@');
    if (at == std::string::npos) {
        return isAccountName(box.address) ? store.findAccount(box.address) : std::nullopt;
    }
    // Domains compare without regard to case. After the check the whole address goes to
    // findAccount, domain included, not just the part before the '@'.
    if (!isPlausibleAddress(box.address) || toLower(box.address.substr(at + 1)) != toLower(domain)) {
        return std::nullopt;
    }
    return store.findAccount(box.address);
}

// Replays the stored answer for this account and compose id. The final true sets it apart from the
// result of a fresh send, which leaves that field at its default.
std::optional<SendResult> takenAnswer(Connection& c, std::int64_t accountId, const std::string& composeId)
{
    Query q(c, "SELECT message, thread FROM compose_ids WHERE account_id=?1 AND compose_id=?2");
    q.with(accountId, composeId);
    if (!q.next()) {
        return std::nullopt;
    }
    return SendResult{true, q.text(0), q.text(1), true};
}

} // namespace

// Sorts ids by length and alphabet: 1 to 15 digits are a Counter, 16 to 64 letters, digits, '-' or
// '_' an Identity. So "42" is a Counter, sixteen digits are already an Identity, and "abc" or an
// empty id is Invalid.
ComposeIdKind composeIdKind(const std::string& cmid)
{
    const auto digits = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (!cmid.empty() && cmid.size() < 16 && std::all_of(cmid.begin(), cmid.end(), digits)) {
        return ComposeIdKind::Counter;
    }
    const auto idChar = [&digits](char ch) {
        return digits(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' || ch == '_';
    };
    if (cmid.size() >= 16 && cmid.size() <= 64 && std::all_of(cmid.begin(), cmid.end(), idChar)) {
        return ComposeIdKind::Identity;
    }
    return ComposeIdKind::Invalid;
}

// Runs outside sendMessage's transaction, so an empty result reserves nothing; sendMessage looks
// again once its own transaction is open.
std::optional<SendResult> sentWithComposeId(Store& store, std::int64_t accountId, const std::string& composeId)
{
    return takenAnswer(store.connection(), accountId, composeId);
}

SendResult sendMessage(Store& store, const Account& sender, const ComposeForm& form, std::int64_t now)
{
    std::vector<Mailbox> recipients = parseAddressList(form.to);
    for (const std::string* field : {&form.cc, &form.bcc}) {
        const auto more = parseAddressList(*field);
        recipients.insert(recipients.end(), more.begin(), more.end());
    }
    // Refused before the transaction opens and without recording the compose id, so a corrected
    // form can be posted under the same id.
    if (recipients.empty()) {
        return {false, "Please specify at least one recipient.", ""};
    }
    Connection& c = store.connection();
    Transaction tx(c); // immediate: two posts of one compose id cannot both find it free
    if (!form.composeId.empty()) {
        // Nothing has been written at this point, so a repeated post gets the first answer back
        // and leaves the store as it was.
        if (auto taken = takenAnswer(c, sender.id, form.composeId)) {
            return *taken;
        }
    }
    const std::string domain = store.mailDomain();
    const std::string ownAddress = sender.name + "@" + domain;

    Message m;
    // Each local copy keeps this key, which is how a later reply finds the matching thread in
    // another account's mailbox.
    m.messageKey = "<" + randomHex(12) + "@" + domain + ">";
    if (!form.repliedMessage.empty()) {
        // The lookup is limited to the sender's account. If it yields no key, both reply fields
        // stay empty and the message goes out as a new one.
        m.inReplyTo = store.messageKeyOf(sender.id, form.repliedMessage);
        if (!m.inReplyTo.empty()) {
            m.refersTo = form.repliedMessage;
        }
    }
    m.fromName = senderName(sender);
    m.fromAddress = ownAddress;
    m.to = form.to;
    m.cc = form.cc;
    m.bcc = form.bcc;
    m.subject = form.subject;
    m.body = form.body;
    m.date = now;
    m.sent = true;

    // The thread is chosen in order: the one the form names, the one holding the answered message,
    // then a new one. A thread id that does not resolve for this sender falls through to the next
    // choice.
    std::optional<std::int64_t> thread;
    if (!form.thread.empty()) {
        thread = store.threadRowId(sender.id, form.thread);
    }
    if (!thread && !m.refersTo.empty()) {
        thread = store.threadOfMessage(sender.id, m.refersTo);
    }
    if (!thread) {
        thread = store.createThread(sender.id, form.subject, now, false);
    }
    // The sender's copy is the one that keeps Bcc and the sent flag.
    const std::int64_t sentId = store.addMessage(*thread, m);
    for (const ComposeForm::File& file : form.attachments) {
        store.addAttachment(sentId, file.filename, file.contentType, file.bytes);
    }
    store.touchThread(*thread, now, false);

    // Everyone written to, and the sender of the message answered, become contacts.
    std::vector<Mailbox> mailed = recipients;
    // Answering a message one sent oneself adds nobody here. The answered sender joins only this
    // list, not the recipients, so no extra mail goes out.
    if (!m.refersTo.empty()) {
        if (const auto answered = store.loadMessage(sender.id, m.refersTo); answered && !answered->sent) {
            mailed.push_back({answered->fromName, answered->fromAddress});
        }
    }
    noteMailed(store, sender.id, mailed, domain, now);

    std::set<std::int64_t> delivered;
    std::vector<std::string> failed;
    for (const Mailbox& box : recipients) {
        auto account = localRecipient(store, box, domain);
        if (!account) {
            failed.push_back(box.address);
            continue;
        }
        // Duplicates are caught by account id rather than by text: "kim" and "kim" with the domain
        // added reach one account and give one copy.
        if (!delivered.insert(account->id).second) {
            continue;
        }
        if (account->id == sender.id) {
            // Mail to oneself: the sent copy itself comes back to the inbox, unread.
            Query(c, "UPDATE messages SET unread=1 WHERE id=?1").with(sentId).run();
            store.touchThread(*thread, now, true);
            continue;
        }
        // Thread row ids belong to one account, so the recipient's thread is found through the
        // answered message's key. With no match the mail opens a new thread there.
        std::optional<std::int64_t> theirs;
        if (!m.inReplyTo.empty()) {
            theirs = store.threadOfMessageKey(account->id, m.inReplyTo);
        }
        if (!theirs) {
            theirs = store.createThread(account->id, form.subject, now, true);
        }
        // Bcc must not reach other recipients, and refersTo names a message in the sender's
        // mailbox, so both are cleared. inReplyTo stays, being a key shared between mailboxes.
        Message copy = m;
        copy.bcc.clear();
        copy.sent = false;
        copy.unread = true;
        copy.refersTo.clear();
        const std::int64_t copyId = store.addMessage(*theirs, copy);
        for (const ComposeForm::File& file : form.attachments) {
            store.addAttachment(copyId, file.filename, file.contentType, file.bytes);
        }
        store.touchThread(*theirs, now, true);
    }

    // Failures do not change the returned result: even if no recipient was local, the send counts
    // as done and this message, in a thread of its own, tells the sender which addresses failed.
    if (!failed.empty()) {
        Message bounce;
        bounce.messageKey = "<" + randomHex(12) + "@" + domain + ">";
        bounce.inReplyTo = m.messageKey;
        bounce.fromName = "Mail Delivery Subsystem";
        bounce.fromAddress = "mailer-daemon@" + domain;
        bounce.to = ownAddress;
        bounce.subject = "Delivery Status Notification (Failure)";
        bounce.body = "This is an automatically generated Delivery Status Notification.\n\n"
                      "Delivery to the following recipients failed permanently:\n\n";
        for (const std::string& address : failed) {
            bounce.body += "     " + address + "\n";
        }
        bounce.body += "\nThis service delivers mail only to its own accounts (NAME or NAME@" + domain +
                       ").\n\n----- Original message -----\n\nSubject: " + form.subject + "\n\n" + form.body;
        bounce.date = now;
        bounce.unread = true;
        const std::int64_t bounceThread = store.createThread(sender.id, bounce.subject, now, true);
        store.addMessage(bounceThread, bounce);
    }
    // Only the row id is known here, and the thread may have just been created, so its public id
    // is read back for the answer.
    std::string publicId;
    {
        Query q(c, "SELECT public_id FROM threads WHERE id=?1");
        q.with(*thread);
        if (q.next()) {
            publicId = q.text(0);
        }
    }
    const std::string answer = "Your message has been sent.";
    // Written in the same transaction as the mail, so message and used id are committed together.
    // Without a compose id nothing is recorded and a second post sends again.
    if (!form.composeId.empty()) {
        Query(c,
              "INSERT INTO compose_ids(account_id, compose_id, message, thread, taken_at) VALUES(?1, ?2, ?3, ?4, ?5)")
            .with(sender.id, form.composeId, answer, publicId, now)
            .run();
    }
    tx.commit();
    return {true, answer, publicId};
}

} // namespace tarnbox::service
