/*
 * Sends one engine request per target thread and gathers a command's answers in a batch. run()
 * picks the targets, checks and asks; start() stores the batch and a pending entry for each
 * request; finished() takes the answers, updates rows and labels, and at the last one writes the
 * status text and offers Undo or puts rows back. generation_ ties a request to the list it was
 * made from, so an answer that comes after listEmptied() leaves the new rows alone. Undo goes
 * straight to start(), without the checks and the question in run().
 */
#include "ThreadCommands.h"

#include "StatusOffer.h"
#include "ThreadListModel.h"
#include "ui/common/MessageBox.h"

#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>

namespace tarnbox::ui {

using protocol::ThreadAction;

namespace {

const QString kUndo = QStringLiteral("undo");
constexpr int kUndoMs = 10000;

} // namespace

ThreadCommands::ThreadCommands(EngineBridge& bridge, ThreadListModel* threads, QTreeView* list, QWidget* window,
                               StatusFn status)
    : QObject(window), bridge_(bridge), threads_(threads), list_(list), window_(window), status_(std::move(status))
{}

// The selection model promises no list order, hence the sort. Without a selection the focused row
// stands in; with neither the result is empty, which run() takes as nothing to do.
std::vector<std::string> ThreadCommands::targets() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    if (rows.empty() && list_->currentIndex().isValid())
        rows.push_back(list_->currentIndex().row());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> ids;
    for (int row : rows)
        if (const protocol::ThreadRow* r = threads_->rowAt(row))
            ids.push_back(r->ThreadId);
    return ids;
}

// A label or a search has no folder, and an empty optional equals no folder value, so Delete there
// moves to the Trash.
bool ThreadCommands::DeletesForever(std::optional<protocol::Folder> folder)
{
    return folder == protocol::Folder::Trash || folder == protocol::Folder::Spam;
}

// For a label or a search (no folder) Archive gives false, as nothing equals the Inbox, but Spam
// gives true, as an empty optional differs from Folder::Spam. Taking off a label leaves the row
// standing, even in that label's own list.
bool ThreadCommands::Removes(ThreadAction action, std::optional<protocol::Folder> folder)
{
    using protocol::Folder;
    switch (action) {
    case ThreadAction::Trash:
    case ThreadAction::DeleteForever:
        return true;
    case ThreadAction::Archive:
        return folder == Folder::Inbox;
    case ThreadAction::MoveToInbox:
        return DeletesForever(folder);
    case ThreadAction::Untrash:
        return folder == Folder::Trash;
    case ThreadAction::Spam:
        return folder != Folder::Spam;
    case ThreadAction::NotSpam:
        return folder == Folder::Spam;
    case ThreadAction::Unstar:
        return folder == Folder::Starred;
    case ThreadAction::Star:
    case ThreadAction::MarkRead:
    case ThreadAction::MarkUnread:
    case ThreadAction::AddLabel:
    case ThreadAction::RemoveLabel:
        break;
    }
    return false;
}

QString ThreadCommands::DoneText(ThreadAction action, const std::string& label)
{
    switch (action) {
    case ThreadAction::Trash:
        return QStringLiteral("moved to the Trash");
    case ThreadAction::MarkRead:
        return QStringLiteral("marked as read");
    case ThreadAction::MarkUnread:
        return QStringLiteral("marked as unread");
    case ThreadAction::Star:
        return QStringLiteral("starred");
    case ThreadAction::Unstar:
        return QStringLiteral("unstarred");
    case ThreadAction::Archive:
        return QStringLiteral("archived");
    case ThreadAction::MoveToInbox:
        return QStringLiteral("moved to the Inbox");
    case ThreadAction::Spam:
        return QStringLiteral("marked as spam");
    case ThreadAction::NotSpam:
        return QStringLiteral("marked as not spam");
    case ThreadAction::DeleteForever:
        return QStringLiteral("deleted forever");
    case ThreadAction::Untrash:
        return QStringLiteral("moved out of the Trash");
    case ThreadAction::AddLabel:
        return QStringLiteral("labelled \"%1\"").arg(QString::fromStdString(label));
    case ThreadAction::RemoveLabel:
        return QStringLiteral("taken out of \"%1\"").arg(QString::fromStdString(label));
    }
    return {};
}

// True means that requests went out, not that they succeeded: the answers come to finished().
// Trash is turned into DeleteForever before anything else, so that the question below is asked for
// it too.
bool ThreadCommands::run(ThreadAction action, const std::string& label)
{
    // What is in the Trash or Spam has nowhere further to go: Delete there deletes for ever.
    if (action == ThreadAction::Trash && DeletesForever(folder_))
        action = ThreadAction::DeleteForever;
    // Taken before the question is asked: the threads counted there are the ones sent, even if the
    // selection changes while the box is open.
    const std::vector<std::string> ids = targets();
    if (ids.empty())
        return false;
    if (action == ThreadAction::AddLabel || action == ThreadAction::RemoveLabel) {
        const std::string problem = protocol::LabelNameProblem(label);
        if (!problem.empty()) {
            MessageBox::warning(window_, QString::fromStdString(problem));
            return false;
        }
    }
    if (action == ThreadAction::DeleteForever) {
        if (!DeletesForever(folder_))
            return false;
        const QString question = ids.size() == 1 ? QStringLiteral("Delete this conversation forever?")
                                                 : QStringLiteral("Delete %1 conversations forever?").arg(ids.size());
        if (MessageBox::warning(window_, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return false;
    }
    if (offers_)
        offers_->withdraw(kUndo); // Undo is for the last action only
    Batch batch;
    batch.action = action;
    batch.label = label;
    lastRun_ = start(std::move(batch), ids);
    return true;
}

// The batch is moved into the map, so its action and label are copied out first. waiting starts at
// the full number of ids, and finished() counts it down to know the last answer. With no ids the
// batch would never end; both callers rule that out.
int ThreadCommands::start(Batch batch, const std::vector<std::string>& ids)
{
    const int number = nextBatch_++;
    batch.waiting = static_cast<int>(ids.size());
    const ThreadAction action = batch.action;
    const std::string label = batch.label;
    batches_[number] = std::move(batch);
    for (const std::string& id : ids) {
        OperationPtr op = bridge_.threadAction(action, id, label);
        connect(op.get(), &Operation::finished, this,
                [this, op = op.get()](const engine::Outcome& outcome) { finished(op, outcome); });
        pending_.push_back(Pending{number, id, generation_, std::move(op)});
    }
    return number;
}

std::optional<ThreadAction> ThreadCommands::Opposite(ThreadAction action)
{
    // Undo is offered for taking a label off, not for putting one on.
    if (action == ThreadAction::AddLabel)
        return std::nullopt;
    return protocol::OppositeAction(action);
}

bool ThreadCommands::undo()
{
    return offers_ != nullptr && offers_->choose(kUndo);
}

bool ThreadCommands::canUndo() const
{
    return offers_ != nullptr && offers_->offered(kUndo);
}

// Only threads that succeeded go into the Undo: of five archived with one failure, four are sent
// back. The label goes along because putting back a label that was taken off needs its name.
void ThreadCommands::offerUndo(const Batch& done)
{
    const auto back = Opposite(done.action);
    if (!back || offers_ == nullptr || done.doneIds.empty())
        return;
    Batch undo;
    undo.action = *back;
    undo.label = done.label;
    undo.removed = done.removed;
    undo.undoing = true;
    undo.removedIn = generation_;
    offers_->offer(
        kUndo, QStringLiteral("Undo"),
        [this, undo = std::move(undo), ids = done.doneIds]() mutable { start(std::move(undo), ids); }, kUndoMs);
}

void ThreadCommands::putBack(const Batch& undone)
{
    if (undone.removedIn != generation_)
        return; // another list is on screen now
    // In the opposite order they left, each at the place it left from: the rows stand as before.
    for (auto it = undone.removed.rbegin(); it != undone.removed.rend(); ++it) {
        // Say A leaves row 3, then B, which stood in row 5, leaves from row 4: the pairs are (3,
        // A) and (4, B). Backwards, B goes in at 4, then A at 3, which pushes B to 5 again.
        const auto& [row, thread] = *it;
        // A thread whose Undo failed stays out of the list, and one that is already back in it is
        // not added twice.
        const bool back =
            std::find(undone.doneIds.begin(), undone.doneIds.end(), thread.ThreadId) != undone.doneIds.end();
        if (back && threads_->rowOf(thread.ThreadId) < 0)
            emit rowReturned(row, thread);
    }
}

void ThreadCommands::setLabels(const std::string& threadId, std::vector<std::string> labels)
{
    labels_[threadId] = std::move(labels);
}

const std::vector<std::string>* ThreadCommands::labelsOf(const std::string& threadId) const
{
    const auto it = labels_.find(threadId);
    return it != labels_.end() ? &it->second : nullptr;
}

void ThreadCommands::renameLabel(const std::string& from, const std::string& to)
{
    for (auto& [thread, labels] : labels_) {
        const auto it = std::find(labels.begin(), labels.end(), from);
        if (it == labels.end())
            continue;
        // A thread that already carries the new name just loses the old one: renaming Work to Jobs
        // turns {Work, Jobs} into {Jobs}, without a double entry.
        if (to.empty() || std::find(labels.begin(), labels.end(), to) != labels.end())
            labels.erase(it);
        else
            *it = to;
    }
}

bool ThreadCommands::leaving(const std::string& threadId) const
{
    // at() finds the batch because finished() erases it only once its last pending request is
    // gone.
    return std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) {
        return p.threadId == threadId && p.generation == generation_ && Removes(batches_.at(p.batch).action, folder_);
    });
}

void ThreadCommands::finished(const Operation* op, const engine::Outcome& outcome)
{
    const auto it = std::find_if(pending_.begin(), pending_.end(), [op](const Pending& p) { return p.op.get() == op; });
    if (it == pending_.end())
        return;
    const Pending p = std::move(*it);
    pending_.erase(it);
    list_->setFocus();
    // This reference holds even if handlers of the signals below start other batches: inserting
    // into a std::map moves no element.
    Batch& batch = batches_[p.batch];
    --batch.waiting;
    if (outcome.ok()) {
        ++batch.done;
        batch.doneIds.push_back(p.threadId);
        const bool labelling = batch.action == ThreadAction::AddLabel || batch.action == ThreadAction::RemoveLabel;
        const auto relabel = [&](std::vector<std::string> labels) {
            // Erased even when adding, so that a label the thread already had stands there once,
            // at the end.
            std::erase(labels, batch.label);
            if (batch.action == ThreadAction::AddLabel)
                labels.push_back(batch.label);
            return labels;
        };
        const int row = threads_->rowOf(p.threadId);
        if (labelling) {
            // Known labels are updated whichever list is on screen, the row only while its
            // generation still matches. Where both exist the signal goes out here alone, so one
            // answer gives at most one.
            if (const auto known = labels_.find(p.threadId); known != labels_.end()) {
                known->second = relabel(known->second);
                emit labelsChanged(p.threadId, known->second);
            }
            if (const protocol::ThreadRow* r = threads_->rowAt(row); r != nullptr && p.generation == generation_) {
                threads_->setLabels(row, relabel(r->Labels));
                if (!labels_.contains(p.threadId))
                    emit labelsChanged(p.threadId, threads_->rowAt(row)->Labels);
            }
        }
        if (p.generation == generation_ && row >= 0) {
            if (Removes(batch.action, folder_)) {
                batch.removed.emplace_back(row, *threads_->rowAt(row));
                emit rowRemoved(row);
            } else if (batch.action == ThreadAction::MarkRead || batch.action == ThreadAction::MarkUnread)
                threads_->setUnread(row, batch.action == ThreadAction::MarkUnread);
            else if (batch.action == ThreadAction::Star || batch.action == ThreadAction::Unstar)
                threads_->setStarred(row, batch.action == ThreadAction::Star);
        }
    } else if (outcome.kind != engine::Outcome::Kind::SignedOut) {
        // The subject names the thread while its row is in the list; without a row, or with an
        // empty subject, the id does. A sign-out counts as neither done nor failed.
        const protocol::ThreadRow* row = threads_->rowAt(threads_->rowOf(p.threadId));
        const QString name = row != nullptr && !row->Subject.empty() ? QString::fromStdString(row->Subject)
                                                                     : QString::fromStdString(p.threadId);
        batch.failures.push_back(QStringLiteral("\"%1\": %2").arg(name, QString::fromStdString(outcome.message)));
    }
    if (batch.waiting > 0)
        return;
    const QString what = DoneText(batch.action, batch.label);
    const auto conversations = [](std::size_t n) {
        return n == 1 ? QStringLiteral("1 conversation") : QStringLiteral("%1 conversations").arg(n);
    };
    QString reasons;
    for (std::size_t i = 0; i < batch.failures.size(); ++i)
        reasons += (i ? QStringLiteral("; ") : QString()) + batch.failures[i];
    // Two archived and one failed give "2 conversations archived; 1 failed: ..."; none archived
    // and one failed give "1 conversation not archived: ...". If every answer was a sign-out,
    // nothing is written.
    QString text = conversations(static_cast<std::size_t>(batch.done)) + QLatin1Char(' ') + what;
    if (batch.done == 0 && !batch.failures.empty())
        text = conversations(batch.failures.size()) + QStringLiteral(" not ") + what + QStringLiteral(": ") + reasons;
    else if (!batch.failures.empty())
        text += QStringLiteral("; %1 failed: ").arg(batch.failures.size()) + reasons;
    if (batch.done > 0 || !batch.failures.empty())
        status_(text);
    if (batch.undoing)
        putBack(batch);
    else if (p.batch == lastRun_) // an earlier command ending late is not the one Undo is for
        offerUndo(batch);
    batches_.erase(p.batch);
}

} // namespace tarnbox::ui
