#pragma once

#include "protocol/tbComponent.h"

#include "ui/main/RowTableModel.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace tarnbox::ui {

// The rows of the thread list, in the order they were added (no sorting). Each ThreadRow is stored once;
// cell texts are made when a view asks for them.
class ThreadListModel : public RowTableModel<protocol::ThreadRow>
{
    Q_OBJECT

public:
    enum Column { StarColumn, ClipColumn, BlankColumn, FromColumn, SubjectColumn, SnippetColumn, DateColumn, IdColumn };

    // The row's user labels as a QStringList, for the chips before the subject.
    static constexpr int LabelsRole = Qt::UserRole + 1;

    explicit ThreadListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // While another listing is on its way the rows are greyed and take no clicks: they belong to a
    // list about to be replaced. Every row's flags change at once; the views repaint on
    // waitingChanged, since a dataChanged over every row costs a QTreeView one visualRect a row
    // (40 ms for 100,000 rows, on every Get New Message).
    void setWaiting(bool waiting);
    bool waiting() const { return waiting_; }

    // Applies a fresh listing of the same folder in place: rows gone are removed, new ones inserted
    // where the listing has them, moved rows moved, changed rows updated. Rows (and so the view's
    // selection and current row) that are in both stay the same rows.
    // The ids of the threads it inserted; none when any row went (then the rows are best read again).
    struct Refreshed
    {
        bool removed = false;
        std::vector<std::string> inserted;
    };
    Refreshed refreshRows(std::vector<protocol::ThreadRow> fresh);

    void removeRowAt(int row);
    // Puts a row in at this place (the end when past it).
    void insertRowAt(int row, protocol::ThreadRow thread);

    // The first row with this thread id, or -1.
    int rowOf(const std::string& threadId) const;

    // Out-of-range rows are ignored; a change repaints the whole row.
    void setUnread(int row, bool unread);
    void setStarred(int row, bool starred);
    // A thread's labels after a confirmed label action; every row that carries a label renamed or
    // deleted on the account.
    void setLabels(int row, std::vector<std::string> labels);
    void renameLabel(const std::string& from, const std::string& to);
    // The threads with actions still waiting to reach the mail service: their rows carry a mark in
    // the blank picture column until the service has them.
    void setUnsent(const std::vector<std::string>& threads);
    bool unsent(const std::string& threadId) const { return unsent_.count(threadId) != 0; }

signals:
    void waitingChanged(bool waiting);

private:
    QVariant displayText(const protocol::ThreadRow& row, int column) const override;
    void emitRowChanged(int row, const QList<int>& roles);

    bool waiting_ = false;
    std::unordered_set<std::string> unsent_;
};

} // namespace tarnbox::ui
