#pragma once

#include "Operation.h"
#include "engine/Engine.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tarnbox::ui {

// Owns the engine and hands what its worker reports to the GUI thread as queued calls: the
// listener returns at once and never waits for the GUI, so the two threads cannot deadlock.
// Reports that arrive after the bridge is gone are dropped with it.
//
// Every engine call of the windows goes through here and gives its caller an Operation: the
// reports of one operation go to its handle alone (route()), those about the account (counts,
// labels, quota, the session) to whoever listens here.
class EngineBridge : public QObject
{
    Q_OBJECT
public:
    explicit EngineBridge(engine::EngineConfig config, QObject* parent = nullptr);
    ~EngineBridge() override;

    // The calls, as engine::Engine has them; each handle is the caller's.
    OperationPtr signIn();
    OperationPtr list(protocol::ListTarget target, std::int64_t start = 0);
    OperationPtr openConversation(std::string threadId);
    OperationPtr openMessage(std::string threadId, std::string messageId);
    OperationPtr threadAction(protocol::ThreadAction action, std::string threadId, std::string label = {});
    OperationPtr labelChange(protocol::LabelChange change, std::string name, std::string newName = {});
    OperationPtr saveAttachment(std::string messageId, std::string attachmentId, std::filesystem::path target);
    OperationPtr fetchOriginal(std::string messageId);
    OperationPtr send(protocol::MailMessage message);
    OperationPtr disconnect();
    OperationPtr fetchInvitePage();
    OperationPtr pollInvite(std::string cookie, std::string address);
    OperationPtr fetchHistoryPage();
    OperationPtr listContacts();
    OperationPtr editContact(protocol::ContactEdit edit);
    // The Outbox: its messages (Operation::outboxListed), one taken out, one sent again as it was.
    OperationPtr outbox();
    OperationPtr removeFromOutbox(std::int64_t seq);
    OperationPtr sendFromOutbox(store::OutboxMessage message);
    // Ends once everything asked before it has ended.
    OperationPtr flush();
    // Answered by the mail kept on this computer, on the store's own lane (never behind the network).
    OperationPtr storedList(protocol::ListTarget target, std::int64_t start = 0);
    OperationPtr storedConversation(std::string threadId);
    OperationPtr storeInfo();
    OperationPtr removeStore();

    // For what is not an operation: the service's addresses, the session's copy, the progress display.
    engine::Engine& engine() { return *engine_; }

signals:
    // The account's own facts, from whichever listing read them.
    void accountCounts(const protocol::UnreadCounts& counts);
    void accountLabels(const std::vector<protocol::LabelCount>& labels);
    void accountQuota(const protocol::Quota& quota);
    // A status text for the status bar: any operation's but a quiet one's.
    void statusShown(const QString& text);

    // What the Relay hands over from the worker, by operation id; route() takes it from here.
    void operationStarted(engine::OperationId id, engine::OperationKind kind);
    void operationFinished(engine::OperationId id, engine::OperationKind kind, const engine::Outcome& outcome);
    // The batches are the receiver's to take (one receiver; connect directly): rows are moved, not copied.
    void threadRows(engine::OperationId id, std::vector<protocol::ThreadRow>& rows);
    void messageRows(engine::OperationId id, std::vector<protocol::MessageRow>& rows);
    void messageCards(engine::OperationId id, std::vector<protocol::MessageCard>& cards);
    void conversationLabels(engine::OperationId id, const std::string& threadId,
                            const std::vector<std::string>& labels);
    void bodyLines(engine::OperationId id, const std::vector<std::string>& lines);
    // What a thread-list page says beside its rows (see engine::Listener).
    void listPage(engine::OperationId id, const protocol::ListSummary& summary);
    void unreadCounts(engine::OperationId id, const protocol::UnreadCounts& counts);
    void labels(engine::OperationId id, const std::vector<protocol::LabelCount>& labels);
    void quota(engine::OperationId id, const protocol::Quota& quota);
    void statusText(engine::OperationId id, const QString& text);
    void pageText(engine::OperationId id, const QString& text);
    void contacts(engine::OperationId id, const std::vector<protocol::Contact>& contacts);
    void progress(engine::OperationId id, qint64 total, qint64 now);
    void sessionChanged(bool connected);
    // A session operation ended that the mail service answered, or that could not reach it
    // (detail: the transfer's own words).
    void serviceReached(engine::OperationKind kind, bool reached, const QString& detail);
    void accountWindowRequested(engine::OperationId id);
    // A stored answer's first report: when the service last showed it (ms since 1970 UTC; 0 never).
    void stored(engine::OperationId id, std::int64_t asOf);
    // After a stored search's rows: the threads searched, and the account's total when known.
    void storedSearch(engine::OperationId id, std::int64_t held, std::optional<std::int64_t> total);
    // About the store, whichever operation carried it: opened, set aside, switched, removed, its size.
    void storeState(const engine::report::StoreState& state);
    // The keeping of the newest conversations for offline reading.
    void keeping(std::int64_t done, std::int64_t of, bool stopped);
    // What still waits to reach the service (queued actions, the Outbox), account-level.
    void waiting(const engine::report::Waiting& waiting);
    // The Outbox's messages, as an outbox() operation listed them.
    void outboxListed(engine::OperationId id, const std::vector<store::OutboxMessage>& messages);

private:
    friend class Operation;
    class Relay;
    OperationPtr adopt(engine::OperationId id, engine::OperationKind kind);
    // The one place a report finds its handle; none when its owner has let it go.
    template <typename Deliver> void route(engine::OperationId id, Deliver&& deliver);
    void forget(Operation* operation);
    void cancel(const Operation& operation);

    std::unordered_map<engine::OperationId, Operation*> operations_; // the handles still waiting
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<engine::Engine> engine_; // made last, ended first
};

} // namespace tarnbox::ui
