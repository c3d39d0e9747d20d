#pragma once

#include "engine/Engine.h"

#include <QObject>

#include <memory>

namespace tarnbox::ui {

// Owns the engine and hands what its worker reports to the GUI thread as queued calls: the
// listener returns at once and never waits for the GUI, so the two threads cannot deadlock.
// Reports that arrive after the bridge is gone are dropped with it.
class EngineBridge : public QObject
{
    Q_OBJECT
public:
    explicit EngineBridge(engine::EngineConfig config, QObject* parent = nullptr);
    ~EngineBridge() override;

    engine::Engine& engine() { return *engine_; }

signals:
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
    void accountWindowRequested(engine::OperationId id);

private:
    class Relay;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<engine::Engine> engine_; // made last, ended first
};

} // namespace tarnbox::ui
