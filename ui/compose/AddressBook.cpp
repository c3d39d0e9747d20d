/*
 * Builds the list completion reads from the contacts the service sends, the edits and sends made
 * here, and the addresses noted while mail is read. The first two live in contacts_ and are
 * announced by changed(); noted addresses stay apart in seen_ and join only in candidates(),
 * without a signal. Requests are held in load_ or edits_ until they finish, then handed to
 * deleteLater(). The end of a session drops the noted addresses and the loaded_ flag, so the next
 * want() reads the contacts again.
 */
#include "AddressBook.h"

#include "protocol/Addresses.h"
#include "ui/main/EngineBridge.h"

#include <algorithm>

namespace tarnbox::ui {

namespace {

// Compares as QString so that letter case is ignored beyond ASCII as well, which a comparison of
// the UTF-8 bytes would not do.
bool SameAddress(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The name part of "Name <address>", unquoted; empty for a bare address.
std::string EntryName(const std::string& entry)
{
    // The last bracket opens the address, so a "<" inside a quoted name stays part of the name.
    const auto open = entry.rfind('<');
    if (open == std::string::npos)
        return {};
    QString name = QString::fromStdString(entry.substr(0, open)).trimmed();
    // The length check matters for a lone quote, which both starts and ends with the same
    // character.
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    return name.toStdString();
}

} // namespace

AddressBook& AddressBook::of(EngineBridge& bridge)
{
    // The constructor makes the bridge the parent, so a book created below is found here on the
    // next call and is destroyed with the bridge.
    if (auto* book = bridge.findChild<AddressBook*>(QString(), Qt::FindDirectChildrenOnly))
        return *book;
    return *new AddressBook(bridge);
}

AddressBook::AddressBook(EngineBridge& bridge) : QObject(&bridge), bridge_(bridge)
{
    // Another session may have another account: its contacts are read again when next wanted.
    connect(&bridge, &EngineBridge::sessionChanged, this, [this](bool connected) {
        if (!connected) {
            loaded_ = false;
            seen_.clear();
            seenKeys_.clear();
            looked_.clear();
        }
    });
}

void AddressBook::want()
{
    // A non-null load_ means a read is still under way, so repeated calls, such as one per
    // keystroke, start no second request.
    if (loaded_ || load_ || !bridge_.engine().session().connected)
        return;
    load_ = bridge_.listContacts();
    connect(load_.get(), &Operation::contacts, this, [this](const std::vector<protocol::Contact>& contacts) {
        contacts_ = contacts;
        loaded_ = true;
        emit changed();
    });
    // Runs after a failure too. Releasing leaves load_ null, and since loaded_ is still false
    // after a failed read, the next want() asks again. A cancelled read ends without loadFailed.
    connect(load_.get(), &Operation::finished, this, [this](const engine::Outcome& outcome) {
        load_.release()->deleteLater(); // it is telling its end just now
        if (!outcome.ok() && outcome.kind != engine::Outcome::Kind::Cancelled)
            emit loadFailed(QString::fromStdString(outcome.message));
    });
}

engine::OperationId AddressBook::edit(protocol::ContactEdit edit)
{
    OperationPtr op = bridge_.editContact(edit);
    const engine::OperationId id = op->id();
    // The handler keeps its own copy of the edit, because the list is changed only once the
    // outcome is known to be good.
    connect(op.get(), &Operation::finished, this, [this, id, edit](const engine::Outcome& outcome) {
        // The operation is still emitting finished here; released first, it outlives the erase of
        // its map entry and is deleted later from the event loop.
        edits_.at(id).release()->deleteLater();
        edits_.erase(id);
        if (outcome.ok())
            apply(edit);
        emit editFinished(id, outcome);
    });
    edits_.emplace(id, std::move(op));
    return id;
}

void AddressBook::apply(const protocol::ContactEdit& edit)
{
    using Kind = protocol::ContactEdit::Kind;
    const auto find = [this](const std::string& address) {
        return std::find_if(contacts_.begin(), contacts_.end(),
                            [&](const protocol::Contact& c) { return SameAddress(c.address, address); });
    };
    switch (edit.kind) {
    case Kind::Add:
        // An address already in the list is left untouched, keeping its name and mail counts.
        if (find(edit.address) == contacts_.end())
            contacts_.push_back({edit.name, edit.address, 0, 0});
        break;
    case Kind::Edit:
        // Found by the old address, since the edit may change it. Only name and address are
        // replaced, so the counts that ranking uses survive.
        if (const auto it = find(edit.oldAddress); it != contacts_.end()) {
            it->name = edit.name;
            it->address = edit.address;
        }
        break;
    case Kind::Delete:
        if (const auto it = find(edit.address); it != contacts_.end())
            contacts_.erase(it);
        break;
    case Kind::AddSender:
        // The service knows the sender's name and address: read the list again.
        loaded_ = false;
        // Returns without changed(): the old list stays in place until the new one arrives, and
        // the contacts handler in want() announces that.
        want();
        return;
    }
    emit changed();
}

std::vector<protocol::Contact> AddressBook::candidates() const
{
    std::vector<protocol::Contact> all = contacts_;
    // Filtered on reading rather than when noted, because an address can become a contact after it
    // was seen, for example through noteSent().
    for (const protocol::Contact& s : seen_)
        if (std::none_of(contacts_.begin(), contacts_.end(),
                         [&](const protocol::Contact& c) { return SameAddress(c.address, s.address); }))
            all.push_back(s);
    return all;
}

void AddressBook::noteSeen(const std::string& name, const std::string& address)
{
    if (seen_.size() >= kMaxSeen)
        return;
    // Emptying this cache at 8000 spellings costs only repeated checks; seenKeys_ still keeps
    // duplicates out of seen_.
    if (looked_.size() >= 4 * kMaxSeen)
        looked_.clear();
    // The spelling is recorded before it is checked, so a malformed one is also examined just once
    // while the cache holds it.
    if (!looked_.insert(address).second || !protocol::IsEmailAddress(address))
        return;
    // Folded as SameAddress compares: the same address in other letter cases is one.
    if (!seenKeys_.insert(QString::fromStdString(address).toCaseFolded().toStdString()).second)
        return;
    seen_.push_back({name, address, 0, 0});
}

void AddressBook::noteSeen(const std::vector<protocol::MessageCard>& cards)
{
    for (const protocol::MessageCard& card : cards) {
        // Only the sender is skipped when shown as "me"; the recipients of such a card are still
        // noted.
        if (card.fromName != "me")
            noteSeen(card.fromName, card.fromAddress);
        for (const std::string* line : {&card.to, &card.cc})
            for (const std::string& entry : protocol::SplitAddressList(*line))
                noteSeen(EntryName(entry), protocol::EntryAddress(entry));
    }
}

void AddressBook::noteSeen(const std::vector<protocol::ThreadRow>& rows)
{
    for (const protocol::ThreadRow& row : rows)
        noteSeen({}, row.ReplyTo);
}

void AddressBook::noteSent(const QStringList& fields, std::int64_t now)
{
    bool any = false;
    for (const QString& field : fields) {
        for (const std::string& entry : protocol::SplitAddressList(field.toStdString())) {
            const std::string address = protocol::EntryAddress(entry);
            if (!protocol::IsEmailAddress(address))
                continue;
            auto it = std::find_if(contacts_.begin(), contacts_.end(),
                                   [&](const protocol::Contact& c) { return SameAddress(c.address, address); });
            if (it == contacts_.end()) {
                contacts_.push_back({EntryName(entry), address, 0, 0});
                // push_back may move the elements and invalidate iterators, so the new entry is
                // taken from the end again.
                it = std::prev(contacts_.end());
            }
            ++it->timesMailed;
            it->lastMailed = now;
            any = true;
        }
    }
    // One signal covers all the fields, and none is sent when no valid address was found.
    if (any)
        emit changed();
}

} // namespace tarnbox::ui
