#pragma once

#include "engine/Engine.h"
#include "protocol/Contacts.h"
#include "ui/main/Operation.h"

#include <QObject>
#include <QString>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnbox::ui {

class EngineBridge;

// The account's contacts on this side: read from the service once per session (when first
// wanted, or at a sign-in after that), then kept up to date here by the sends and edits this
// program makes, so typing asks the service for nothing. One per engine (a child of its bridge).
class AddressBook : public QObject
{
    Q_OBJECT
public:
    static AddressBook& of(EngineBridge& bridge);

    // Asks the service for the contacts unless this session has them (or is asking).
    void want();
    bool loaded() const { return loaded_; }
    const std::vector<protocol::Contact>& contacts() const { return contacts_; }
    // What completion offers from: the contacts, then every other address noted as seen in the mail
    // read in this session (never mailed, so after them among equals).
    std::vector<protocol::Contact> candidates() const;
    // An address seen in the mail (a sender or recipient); kept only in memory, at most kMaxSeen.
    void noteSeen(const std::string& name, const std::string& address);
    void noteSeen(const std::vector<protocol::MessageCard>& cards);
    void noteSeen(const std::vector<protocol::ThreadRow>& rows);
    static constexpr std::size_t kMaxSeen = 2000;

    // Every address of these recipient fields was mailed just now (a send the service confirmed).
    void noteSent(const QStringList& fields, std::int64_t now);
    // Posts a contact edit; the list changes once the service confirms, and editFinished says how it
    // went (with the id of the edit's operation).
    engine::OperationId edit(protocol::ContactEdit edit);

signals:
    void changed();
    void loadFailed(const QString& why);
    void editFinished(engine::OperationId id, const engine::Outcome& outcome);

private:
    explicit AddressBook(EngineBridge& bridge);
    void apply(const protocol::ContactEdit& edit);

    EngineBridge& bridge_;
    OperationPtr load_;
    bool loaded_ = false;
    std::vector<protocol::Contact> contacts_;
    std::vector<protocol::Contact> seen_;
    // seen_'s addresses case-folded: every listed row is looked up, 500 at a time, and a search of
    // seen_ per row held the window for 180 ms a batch in a list of 100,000 threads.
    std::unordered_set<std::string> seenKeys_;
    // The spellings looked at already (most rows of a listing repeat a few): no second check or
    // folding. Only a cache, emptied when it grows past a few times kMaxSeen.
    std::unordered_set<std::string> looked_;
    std::map<engine::OperationId, OperationPtr> edits_;
};

} // namespace tarnbox::ui
