#pragma once

#include "protocol/tbComponent.h"

#include <QAbstractTableModel>

#include <deque>
#include <string>
#include <vector>

namespace tarnbox::ui {

// The rows of the thread list, in the order they were added (no sorting). Each ThreadRow is stored once;
// cell texts are made when a view asks for them.
class ThreadListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { StarColumn, ClipColumn, BlankColumn, FromColumn, SubjectColumn, SnippetColumn, DateColumn, IdColumn };
    static constexpr int kColumnCount = 8;

    explicit ThreadListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends a batch with one rowsInserted signal.
    void appendRows(std::vector<protocol::ThreadRow> rows);
    void clear();
    void removeRowAt(int row);

    // Null when row is out of range.
    const protocol::ThreadRow* rowAt(int row) const;
    // The first row with this thread id, or -1.
    int rowOf(const std::string& threadId) const;

    // Out-of-range rows are ignored; a change repaints the whole row.
    void setUnread(int row, bool unread);
    void setStarred(int row, bool starred);

private:
    void emitRowChanged(int row, const QList<int>& roles);

    // A deque: a batch is appended without moving the rows already held (100,000 rows arrive in
    // 200 batches, and a vector grown batch by batch would move them all each time).
    std::deque<protocol::ThreadRow> rows_;
};

} // namespace tarnbox::ui
