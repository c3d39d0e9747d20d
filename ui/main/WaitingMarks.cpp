/*
 * Shows each report of queued work in three places: the thread rows, a label in the status bar and
 * an Outbox node in the folder tree. The bridge's waiting signal drives show, which replaces the
 * earlier state with the report's. The tree nodes are looked up by tag each time and no pointer to
 * them is kept, so items may be removed or rebuilt between reports. A click on the Outbox node
 * opens a dialog that is built once and reused.
 */
#include "ui/main/WaitingMarks.h"

#include "ui/main/EngineBridge.h"
#include "ui/main/OutboxDialog.h"
#include "ui/main/ThreadListModel.h"

#include <QLabel>
#include <QStatusBar>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>

namespace tarnbox::ui {

namespace {

// Beside the folder tree's own tags: a node that lists nothing of the service.
constexpr int kOutboxTag = 60000;
// Has to equal the tag the folder tree gives its node, or messagesNode finds nothing and no Outbox
// node is made.
constexpr int kMessagesTag = 10001;
constexpr int kTagRole = Qt::UserRole + 1; // where the folder tree keeps its tags

} // namespace

WaitingMarks::WaitingMarks(EngineBridge& bridge, ThreadListModel& rows, QTreeWidget* folders, QStatusBar* bar,
                           QObject* parent)
    : QObject(parent), bridge_(bridge), rows_(rows), folders_(folders), line_(new QLabel(bar))
{
    line_->setObjectName(QStringLiteral("WaitingLine"));
    line_->hide();
    // A permanent widget isn't covered by the status bar's temporary messages.
    bar->addPermanentWidget(line_);
    connect(&bridge, &EngineBridge::waiting, this, &WaitingMarks::show);
    // The tree is optional: without it the row marks and the label still work.
    if (folders_ != nullptr)
        connect(folders_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
            // outboxNode is null while there is no node, so a null item would otherwise match it.
            if (item != nullptr && item == outboxNode())
                openOutbox();
        });
}

QString WaitingMarks::WaitingText(std::int64_t actions)
{
    return actions == 1 ? QStringLiteral("1 change waiting to reach the mail service")
                        : QStringLiteral("%1 changes waiting to reach the mail service").arg(actions);
}

QString WaitingMarks::SaidText(const QString& last, qsizetype lines)
{
    return QStringLiteral("%1 (and %2 more)").arg(last).arg(lines - 1);
}

QString WaitingMarks::OutboxCaption(std::int64_t messages)
{
    return QStringLiteral("Outbox (%1)").arg(messages);
}

QTreeWidgetItem* WaitingMarks::messagesNode() const
{
    if (folders_ == nullptr)
        return nullptr;
    // Walks the tree at all depths. An item without a tag reads as 0 and doesn't match.
    for (QTreeWidgetItemIterator it(folders_); *it; ++it)
        if ((*it)->data(0, kTagRole).toInt() == kMessagesTag)
            return *it;
    return nullptr;
}

QTreeWidgetItem* WaitingMarks::outboxNode() const
{
    QTreeWidgetItem* messages = messagesNode();
    if (messages == nullptr)
        return nullptr;
    for (int i = 0; i < messages->childCount(); ++i)
        if (messages->child(i)->data(0, kTagRole).toInt() == kOutboxTag)
            return messages->child(i);
    return nullptr;
}

OutboxDialog* WaitingMarks::openOutbox()
{
    // outbox_ is a plain pointer that is never reset, so the dialog must not delete itself when
    // closed. Refreshing on each call keeps a reopened dialog from showing an old list.
    if (outbox_ == nullptr)
        outbox_ = new OutboxDialog(bridge_, folders_ != nullptr ? folders_->window() : nullptr);
    outbox_->refresh();
    outbox_->show();
    outbox_->raise();
    return outbox_;
}

void WaitingMarks::show(const engine::report::Waiting& waiting)
{
    rows_.setUnsent(waiting.threads);

    // What the replay did stays in view (a listing's status comes right after and takes the
    // status text) until what waits changes again.
    QString text = waiting.actions > 0 ? WaitingText(waiting.actions) : QString();
    QStringList said;
    for (const std::string& line : waiting.said)
        said << QString::fromStdString(line);
    // Waiting changes take precedence over what the replay said; with 3 lines said and nothing
    // waiting, the label shows the last one "(and 2 more)". The tooltip lists them in either case.
    if (text.isEmpty() && !said.isEmpty())
        text = said.size() == 1 ? said.front() : SaidText(said.back(), said.size());
    line_->setText(text);
    line_->setToolTip(said.join(QLatin1Char('\n')));
    line_->setVisible(!text.isEmpty());

    QTreeWidgetItem* node = outboxNode();
    // Deleting an item also takes it out of its tree, and deleting null does nothing.
    if (waiting.outbox <= 0) {
        delete node;
        return;
    }
    // If the parent node isn't there, nothing is added now; a later report tries again.
    if (node == nullptr && messagesNode() != nullptr) {
        node = new QTreeWidgetItem(messagesNode()); // after Trash, as a mail program keeps it
        node->setData(0, kTagRole, kOutboxTag);
    }
    if (node != nullptr)
        node->setText(0, OutboxCaption(waiting.outbox));
}

} // namespace tarnbox::ui
