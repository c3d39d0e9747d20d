#pragma once

#include "protocol/Folder.h"
#include "protocol/ThreadActions.h"
#include "ui/main/EngineBridge.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QTreeView;
class QWidget;

namespace tarnbox::ui {

class StatusOffer;
class ThreadListModel;

// The thread actions on every selected thread: one request each, in list order, through the engine.
// Each row changes only when its own answer confirms it, and only if it is still in the list the
// request was made for; the status bar then sums up the whole command.
class ThreadCommands : public QObject
{
    Q_OBJECT
public:
    using StatusFn = std::function<void(const QString&)>;

    ThreadCommands(EngineBridge& bridge, ThreadListModel* threads, QTreeView* list, QWidget* window, StatusFn status);

    // Where Undo is offered after an action that can be taken back.
    void setOffers(StatusOffer* offers) { offers_ = offers; }
    // Undo (Ctrl+Z): the opposite action on exactly the threads the last action changed, their rows
    // put back where they were; false when nothing is offered.
    bool undo();
    bool canUndo() const; // an Undo is on offer
    // The action that takes a confirmed one back, for those offered Undo (never Delete forever).
    static std::optional<protocol::ThreadAction> Opposite(protocol::ThreadAction action);

    // The folder the list shows (none: a label or a search): it decides which actions take a row out.
    void setFolder(std::optional<protocol::Folder> folder) { folder_ = folder; }
    std::optional<protocol::Folder> folder() const { return folder_; }
    // Delete forever: only from the Trash and Spam.
    static bool DeletesForever(std::optional<protocol::Folder> folder);
    // The list was emptied: answers still on their way change nothing.
    void listEmptied() { ++generation_; }

    // The threads an action applies to: the selected rows in list order, else the focused one.
    std::vector<std::string> targets() const;
    // Runs the action on the targets; Trash in the Trash or Spam is Delete forever, which asks
    // first, naming how many. False when nothing
    // was sent (no target, a refused confirmation, a label name the service would refuse).
    bool run(protocol::ThreadAction action, const std::string& label = {});
    // Whether an action takes its row out of the list shown for a folder.
    static bool Removes(protocol::ThreadAction action, std::optional<protocol::Folder> folder);
    // "archived", "moved to the Trash", ...
    static QString DoneText(protocol::ThreadAction action, const std::string& label);

    // A thread's user labels as its conversation page gave them, kept up to date by the label actions
    // confirmed since; none while not known.
    void setLabels(const std::string& threadId, std::vector<std::string> labels);
    const std::vector<std::string>* labelsOf(const std::string& threadId) const;
    // A label renamed on the account (to empty: deleted) in every thread's known labels.
    void renameLabel(const std::string& from, const std::string& to);
    // Whether an action on its way will take this thread's row out of the list shown.
    bool leaving(const std::string& threadId) const;

signals:
    // A confirmed action took this row out of the list shown (the window moves the focus on).
    void rowRemoved(int row);
    // A confirmed label action changed a thread's labels (as far as they are known).
    void labelsChanged(const std::string& threadId, const std::vector<std::string>& labels);
    // Undo brought a thread back into the list shown, at the place it left.
    void rowReturned(int row, const protocol::ThreadRow& thread);

private:
    struct Batch
    {
        protocol::ThreadAction action;
        std::string label;
        int waiting = 0;
        int done = 0;
        std::vector<QString> failures;
        std::vector<std::string> doneIds;
        // The rows it took out, each with its place at that moment, in the order they went.
        std::vector<std::pair<int, protocol::ThreadRow>> removed;
        bool undoing = false;
        std::uint64_t removedIn = 0; // the list generation the rows to put back left
    };
    struct Pending
    {
        int batch;
        std::string threadId;
        std::uint64_t generation;
        OperationPtr op;
    };
    void finished(const Operation* op, const engine::Outcome& outcome);
    // Sends the batch's action for each thread; its number.
    int start(Batch batch, const std::vector<std::string>& ids);
    void offerUndo(const Batch& done);
    void putBack(const Batch& undone);

    EngineBridge& bridge_;
    ThreadListModel* threads_;
    QTreeView* list_;
    QWidget* window_;
    StatusFn status_;
    std::optional<protocol::Folder> folder_ = protocol::Folder::Inbox;
    std::uint64_t generation_ = 0;
    int nextBatch_ = 0;
    int lastRun_ = -1; // the batch of the last command chosen: the one Undo is offered for
    std::map<int, Batch> batches_;
    std::vector<Pending> pending_;
    std::map<std::string, std::vector<std::string>> labels_;
    StatusOffer* offers_ = nullptr;
};

} // namespace tarnbox::ui
