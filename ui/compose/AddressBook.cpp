#include "AddressBook.h"

#include "protocol/Addresses.h"
#include "ui/main/EngineBridge.h"

#include <algorithm>

namespace tarnbox::ui {

namespace {

bool SameAddress(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The name part of "Name <address>", unquoted; empty for a bare address.
std::string EntryName(const std::string& entry)
{
    const auto open = entry.rfind('<');
    if (open == std::string::npos)
        return {};
    QString name = QString::fromStdString(entry.substr(0, open)).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    return name.toStdString();
}

} // namespace

AddressBook& AddressBook::of(EngineBridge& bridge)
{
    if (auto* book = bridge.findChild<AddressBook*>(QString(), Qt::FindDirectChildrenOnly))
        return *book;
    return *new AddressBook(bridge);
}

AddressBook::AddressBook(EngineBridge& bridge) : QObject(&bridge), bridge_(bridge)
{
    connect(&bridge, &EngineBridge::contacts, this, [this](engine::OperationId id, const auto& contacts) {
        if (id != loadOp_)
            return;
        contacts_ = contacts;
        loaded_ = true;
        emit changed();
    });
    connect(&bridge, &EngineBridge::operationFinished, this,
            [this](engine::OperationId id, engine::OperationKind, const engine::Outcome& outcome) {
                finished(id, outcome);
            });
    // Every address the listings and conversations show is offered too. The bridge hands the rows and
    // cards to one receiver that takes them: this one only reads them, and is made (by the main
    // window's Contacts pane) before that receiver connects.
    connect(&bridge, &EngineBridge::threadRows, this, [this](engine::OperationId, const auto& rows) {
        for (const protocol::ThreadRow& row : rows)
            noteSeen({}, row.ReplyTo);
    });
    connect(&bridge, &EngineBridge::messageCards, this, [this](engine::OperationId, const auto& cards) {
        for (const protocol::MessageCard& card : cards) {
            if (card.fromName != "me")
                noteSeen(card.fromName, card.fromAddress);
            for (const std::string* line : {&card.to, &card.cc})
                for (const std::string& entry : protocol::SplitAddressList(*line))
                    noteSeen(EntryName(entry), protocol::EntryAddress(entry));
        }
    });
    // Another session may have another account: its contacts are read again when next wanted.
    connect(&bridge, &EngineBridge::sessionChanged, this, [this](bool connected) {
        if (!connected) {
            loaded_ = false;
            seen_.clear();
        }
    });
}

void AddressBook::want()
{
    if (loaded_ || loadOp_ != 0 || !bridge_.engine().session().connected)
        return;
    loadOp_ = bridge_.engine().listContacts();
}

void AddressBook::finished(engine::OperationId id, const engine::Outcome& outcome)
{
    if (id != 0 && id == loadOp_) {
        loadOp_ = 0;
        if (!outcome.ok() && outcome.kind != engine::Outcome::Kind::Cancelled)
            emit loadFailed(QString::fromStdString(outcome.message));
        return;
    }
    const auto it = edits_.find(id);
    if (it == edits_.end())
        return;
    const protocol::ContactEdit edit = it->second;
    edits_.erase(it);
    if (outcome.ok())
        apply(edit);
    emit editFinished(id, outcome);
}

engine::OperationId AddressBook::edit(protocol::ContactEdit edit)
{
    const engine::OperationId id = bridge_.engine().editContact(edit);
    edits_.emplace(id, std::move(edit));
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
        if (find(edit.address) == contacts_.end())
            contacts_.push_back({edit.name, edit.address, 0, 0});
        break;
    case Kind::Edit:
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
        want();
        return;
    }
    emit changed();
}

std::vector<protocol::Contact> AddressBook::candidates() const
{
    std::vector<protocol::Contact> all = contacts_;
    for (const protocol::Contact& s : seen_)
        if (std::none_of(contacts_.begin(), contacts_.end(),
                         [&](const protocol::Contact& c) { return SameAddress(c.address, s.address); }))
            all.push_back(s);
    return all;
}

void AddressBook::noteSeen(const std::string& name, const std::string& address)
{
    if (seen_.size() >= kMaxSeen || !protocol::IsEmailAddress(address))
        return;
    if (std::any_of(seen_.begin(), seen_.end(),
                    [&](const protocol::Contact& c) { return SameAddress(c.address, address); }))
        return;
    seen_.push_back({name, address, 0, 0});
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
                it = std::prev(contacts_.end());
            }
            ++it->timesMailed;
            it->lastMailed = now;
            any = true;
        }
    }
    if (any)
        emit changed();
}

} // namespace tarnbox::ui
