#pragma once

#include "engine/Outcome.h"
#include "store/Store.h"
#include "ui/main/Operation.h"

#include <QDialog>

#include <functional>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace tarnbox::ui {

class EngineBridge;
class TfmSendMsg;

// The Outbox's messages, from the folder tree's "Outbox (N)" node: each with what became of it
// (waiting, being sent, or not sent with the service's reason). Open takes one out of the Outbox
// into a compose window of its own (kept as an unsent message, to be changed and sent again);
// Send Again sends a refused one as it is; Delete takes it away, after asking. One being sent
// cannot be taken: the service may have it.
class OutboxDialog : public QDialog
{
    Q_OBJECT
public:
    OutboxDialog(EngineBridge& bridge, QWidget* parent);

    // Lists the Outbox again, as the store holds it.
    void refresh();
    // The commands on the selected message, as the buttons run them.
    TfmSendMsg* openSelected();
    void deleteSelected();
    // A message the service refused, sent again as it is (the same identity).
    void sendSelectedAgain();

    // "Waiting to be sent", "Being sent", "Not sent: REASON".
    static QString StateText(const store::OutboxMessage& message);

signals:
    void listed(); // the list shows the Outbox as it now is

private:
    const store::OutboxMessage* selected() const;
    // Runs `then` with the outcome of the engine's operation `id`.
    void whenDone(OperationPtr operation, std::function<void(const engine::Outcome&)> then);
    void refreshButtons();
    void showMessages(const std::vector<store::OutboxMessage>& messages);

    EngineBridge& bridge_;
    QTreeWidget* list_;
    QPushButton* open_;
    QPushButton* sendAgain_;
    QPushButton* delete_;
    std::vector<store::OutboxMessage> messages_;
    OperationPtr listing_;
    std::vector<OperationPtr> pending_; // taken out, sent again: each let go of as it ends
};

} // namespace tarnbox::ui
