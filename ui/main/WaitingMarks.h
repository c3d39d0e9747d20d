#pragma once

#include "engine/Listener.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QLabel;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnbox::ui {

class EngineBridge;
class OutboxDialog;
class ThreadListModel;

// What waits to reach the mail service, shown where it belongs: the mark on the rows of threads
// with actions still queued, "3 changes waiting to reach the mail service" in a line of the status
// bar of its own while any wait (the status text keeps an action's summary and its Undo), and the
// folder tree's "Outbox (N)" node while the Outbox holds messages.
class WaitingMarks : public QObject
{
    Q_OBJECT
public:
    WaitingMarks(EngineBridge& bridge, ThreadListModel& rows, QTreeWidget* folders, QStatusBar* bar,
                 QObject* parent = nullptr);

    // "1 change waiting to reach the mail service", "3 changes ...".
    static QString WaitingText(std::int64_t actions);
    // "Outbox (2)".
    static QString OutboxCaption(std::int64_t messages);
    // What a replay did, when it said more than one line: "LAST (and 2 more)"; all in the tooltip.
    static QString SaidText(const QString& last, qsizetype lines);
    // The Outbox node of the folder tree, or null while the Outbox is empty.
    QTreeWidgetItem* outboxNode() const;
    // The Outbox's window (what choosing its node opens), listed anew.
    OutboxDialog* openOutbox();

private:
    QTreeWidgetItem* messagesNode() const;
    void show(const engine::report::Waiting& waiting);

    EngineBridge& bridge_;
    ThreadListModel& rows_;
    QTreeWidget* folders_;
    QLabel* line_; // "WaitingLine"
    OutboxDialog* outbox_ = nullptr;
};

} // namespace tarnbox::ui
