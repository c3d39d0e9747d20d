/*
 * Keeps each account's contacts in one table and turns form actions and sent mail into changes to
 * it. Addresses coming in pass through fullAddress first, so the lookups, the duplicate checks and
 * the inserts work on the same spelling. applyContactAction opens its own transaction, checks,
 * writes and then commits, while noteMailed writes inside the transaction its caller holds.
 * ensureContacts has to have made the table before the other queries run. What listContacts reads
 * comes back as Contact values, which renderContacts turns into the page.
 */
#include "service/Contacts.h"

#include "service/Pages.h"
#include "service/Text.h"

#include <set>

namespace tarnbox::service {

namespace {

constexpr std::size_t kMaxName = 100;

// Returns the message to show, or an empty string when the name can be kept. An empty name passes:
// such a contact is listed by its address.
std::string nameProblem(const std::string& name)
{
    if (name.size() > kMaxName) {
        return "A contact's name can be at most 100 characters long.";
    }
    if (repairUtf8(name) != name) {
        return "A contact's name must be UTF-8 text.";
    }
    // The bytes are read as unsigned: where char is signed, the bytes of a letter such as é would
    // be negative, fall below 0x20 and be refused.
    for (unsigned char ch : name) {
        if (ch < 0x20 || ch == 0x7F) {
            return "A contact's name cannot hold control characters.";
        }
    }
    return "";
}

// Bare account names of this service are kept as NAME@DOMAIN, so a contact has one spelling.
std::string fullAddress(const std::string& address, const std::string& domain)
{
    const std::string a = trim(address);
    if (a.find('@') == std::string::npos && isAccountName(a)) {
        return a + "@" + domain;
    }
    return a;
}

std::int64_t contactCount(Connection& c, std::int64_t accountId)
{
    Query q(c, "SELECT COUNT(*) FROM contacts WHERE account_id=?1");
    q.with(accountId);
    return q.next() ? q.integer(0) : 0;
}

bool exists(Connection& c, std::int64_t accountId, const std::string& address)
{
    Query q(c, "SELECT 1 FROM contacts WHERE account_id=?1 AND address=?2");
    q.with(accountId, address);
    return q.next();
}

} // namespace

// Can be run again on a database that has the table, but a column added here would not reach such
// a table. The cascade from accounts works only with foreign keys switched on, which Connection
// does.
void ensureContacts(Connection& conn)
{
    conn.exec(R"sql(
CREATE TABLE IF NOT EXISTS contacts(
  id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  address TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL DEFAULT '',
  times_mailed INTEGER NOT NULL DEFAULT 0, last_mailed INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, address));
)sql");
}

std::vector<Contact> listContacts(Store& store, std::int64_t accountId)
{
    std::vector<Contact> out;
    Query q(store.connection(), "SELECT name, address, times_mailed, last_mailed FROM contacts WHERE account_id=?1 "
                                "ORDER BY CASE name WHEN '' THEN address ELSE name END COLLATE NOCASE, address");
    q.with(accountId);
    while (q.next()) {
        out.push_back({q.text(0), q.text(1), q.integer(2), q.integer(3)});
    }
    return out;
}

ActionResult applyContactAction(Store& store, std::int64_t accountId, const ContactForm& form)
{
    Connection& c = store.connection();
    // Takes the write lock before the checks, so no other connection can add a contact between the
    // count or duplicate check and the insert. A return without commit rolls back. The caller must
    // not already hold a Transaction on this connection, since BEGIN does not nest.
    Transaction tx(c);
    const std::string domain = store.mailDomain();
    const std::string name = trim(form.name);
    const std::string address = fullAddress(form.address, domain);
    // Run only by "ca" and "ce", which store the typed address and name; nullopt means both are
    // acceptable.
    const auto checked = [&]() -> std::optional<ActionResult> {
        if (!isPlausibleAddress(address)) {
            return ActionResult{400, false, "'" + repairUtf8(address) + "' is not an e-mail address."};
        }
        if (const std::string bad = nameProblem(name); !bad.empty()) {
            return ActionResult{400, false, bad};
        }
        return std::nullopt;
    };

    if (form.act == "ca") {
        if (auto bad = checked()) {
            return *bad;
        }
        if (exists(c, accountId, address)) {
            return {409, false, "That address is already in your contacts."};
        }
        if (contactCount(c, accountId) >= kMaxContacts) {
            return {409, false, "You cannot keep more than 5000 contacts."};
        }
        Query(c, "INSERT INTO contacts(account_id, address, name) VALUES(?1, ?2, ?3)")
            .with(accountId, address, name)
            .run();
        tx.commit();
        return {200, true, "The contact has been added."};
    }
    if (form.act == "ce") {
        const std::string old = fullAddress(form.old, domain);
        if (!exists(c, accountId, old)) {
            return {404, false, "That contact could not be found."};
        }
        if (auto bad = checked()) {
            return *bad;
        }
        if (toLower(old) != toLower(address) && exists(c, accountId, address)) {
            return {409, false, "That address is already in your contacts."};
        }
        // The numbers tie the values to the SQL, not their place in it: ?2 is the old address and
        // ?4 the new one. The mail counts stay with the contact.
        Query(c, "UPDATE contacts SET name=?3, address=?4 WHERE account_id=?1 AND address=?2")
            .with(accountId, old, name, address)
            .run();
        tx.commit();
        return {200, true, "The contact has been changed."};
    }
    if (form.act == "cd") {
        Query q(c, "DELETE FROM contacts WHERE account_id=?1 AND address=?2");
        q.with(accountId, address);
        // The number of deleted rows tells whether the contact was there, so no lookup is needed
        // first.
        if (q.run() == 0) {
            return {404, false, "That contact could not be found."};
        }
        tx.commit();
        return {200, true, "The contact has been deleted."};
    }
    if (form.act == "cs") {
        const auto m = store.loadMessage(accountId, form.message);
        if (!m) {
            return {404, false, "That message could not be found."};
        }
        const std::string from = fullAddress(m->fromAddress, domain);
        if (!isPlausibleAddress(from)) {
            return {400, false, "'" + repairUtf8(from) + "' is not an e-mail address."};
        }
        // Adding the same sender twice counts as success, unlike "ca", which answers 409; the
        // stored name is left alone.
        if (exists(c, accountId, from)) {
            return {200, true, "The sender is already in your contacts."};
        }
        if (contactCount(c, accountId) >= kMaxContacts) {
            return {409, false, "You cannot keep more than 5000 contacts."};
        }
        std::string senderName = m->fromName;
        // The name comes from the message and not from the user, so an unusable one is dropped
        // instead of failing the action.
        if (!nameProblem(senderName).empty()) {
            senderName.clear();
        }
        Query(c, "INSERT INTO contacts(account_id, address, name) VALUES(?1, ?2, ?3)")
            .with(accountId, from, senderName)
            .run();
        tx.commit();
        return {200, true, "The sender has been added to your contacts."};
    }
    return {400, false, "Unknown action."};
}

void noteMailed(Store& store, std::int64_t accountId, const std::vector<Mailbox>& boxes, const std::string& domain,
                std::int64_t now)
{
    Connection& c = store.connection();
    std::set<std::string> seen;
    // Read once and then kept up to date in the loop. At 4999 contacts, the first of two new
    // addresses is inserted and the second skipped, while known addresses are still counted.
    std::int64_t count = contactCount(c, accountId);
    for (const Mailbox& box : boxes) {
        const std::string address = fullAddress(box.address, domain);
        // An address named twice in one send, even in different case, counts as one mailing.
        if (!isPlausibleAddress(address) || !seen.insert(toLower(address)).second) {
            continue;
        }
        const std::string name = nameProblem(box.name).empty() ? box.name : std::string();
        if (exists(c, accountId, address)) {
            // A name the contact already has is kept; the name from the mail only fills an empty
            // one.
            Query(c, "UPDATE contacts SET times_mailed=times_mailed+1, last_mailed=?3, "
                     "name=CASE name WHEN '' THEN ?4 ELSE name END WHERE account_id=?1 AND address=?2")
                .with(accountId, address, now, name)
                .run();
        } else if (count < kMaxContacts) {
            Query(c, "INSERT INTO contacts(account_id, address, name, times_mailed, last_mailed) "
                     "VALUES(?1, ?2, ?3, 1, ?4)")
                .with(accountId, address, name, now)
                .run();
            ++count;
        }
    }
}

std::string renderContacts(const std::vector<Contact>& contacts)
{
    PackPage p;
    p.pack("cls", {PackPage::num(static_cast<std::int64_t>(contacts.size())), PackPage::num(0)});
    for (const Contact& k : contacts) {
        // The trailing 0 keeps the last real element where readers that drop one still see it.
        p.pack("co", {PackPage::str(k.address), PackPage::str(k.name), PackPage::num(k.timesMailed),
                      PackPage::num(k.lastMailed), PackPage::num(0)});
    }
    return p.finish();
}

} // namespace tarnbox::service
