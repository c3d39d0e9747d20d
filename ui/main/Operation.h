#pragma once

#include "engine/Outcome.h"
#include "protocol/Contacts.h"
#include "protocol/ListFacts.h"
#include "protocol/MessageCards.h"
#include "protocol/tbComponent.h"
#include "store/Store.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnbox::ui {

class EngineBridge;

// One engine call as its caller sees it, in the manner of QNetworkReply: the caller owns it, hears
// only its own operation's reports from it, and deleting it cancels a load or download still on
// its way (never a sign-in, a thread action or a send: those run to their end, unheard).
class Operation : public QObject
{
    Q_OBJECT
public:
    ~Operation() override;

    engine::OperationId id() const { return id_; }
    engine::OperationKind kind() const { return kind_; }
    bool ended() const { return ended_; }
    // Whether deleting it, or cancel(), stops the operation on its way.
    static bool Cancellable(engine::OperationKind kind);
    // Stops it if it may be stopped; it then ends Cancelled.
    void cancel();
    // Its status texts stay off the status bar (they would hide a summary shown after them).
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }

signals:
    void started();
    // The batches are the receiver's to take (one receiver; connect directly): rows are moved, not copied.
    void threadRows(std::vector<protocol::ThreadRow>& rows);
    void messageRows(std::vector<protocol::MessageRow>& rows);
    void messageCards(std::vector<protocol::MessageCard>& cards);
    void conversationLabels(const std::string& threadId, const std::vector<std::string>& labels);
    void bodyLines(const std::vector<std::string>& lines);
    void listPage(const protocol::ListSummary& summary);
    void pageText(const QString& text);
    void contacts(const std::vector<protocol::Contact>& contacts);
    void statusText(const QString& text);
    void progress(qint64 total, qint64 now);
    // A stored answer: when the service last showed it (ms since 1970 UTC; 0 never, nothing held).
    void stored(std::int64_t asOf);
    // A stored search's reach: threads held, the account's total when known.
    void storedSearch(std::int64_t held, std::optional<std::int64_t> total);
    // The Outbox's messages, as the store holds them.
    void outboxListed(const std::vector<store::OutboxMessage>& messages);
    // Last, once; the handle stays the owner's to delete.
    void finished(const engine::Outcome& outcome);

private:
    friend class EngineBridge;
    Operation(EngineBridge* bridge, engine::OperationId id, engine::OperationKind kind);

    QPointer<EngineBridge> bridge_;
    engine::OperationId id_;
    engine::OperationKind kind_;
    bool ended_ = false;
    bool quiet_ = false;
};

using OperationPtr = std::unique_ptr<Operation>;

// An operation's failure as the status bar says it.
QString FailureText(const engine::Outcome& outcome);
// What the status bar says when the mail service could not be reached (the detail goes to its
// tooltip).
QString UnreachableText();
// Whether the mail service answered an operation of the session that ended so; none for a
// cancelled one, an outside site's or one that sends nothing.
std::optional<bool> ServiceAnswered(engine::OperationKind kind, const engine::Outcome& outcome);
// Whether the user is told of this end: not of a success, a cancel, or the session's end (the
// menus say that).
bool Tells(const engine::Outcome& outcome);

} // namespace tarnbox::ui
