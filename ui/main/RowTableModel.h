#pragma once

#include "ui/main/RowCells.h"

#include <QAbstractTableModel>

#include <array>
#include <deque>
#include <iterator>
#include <vector>

namespace tarnbox::ui {

// What the thread and message lists share: eight fixed columns, rows in the order they were added
// (no sorting), stored once, appended a batch at a time, the picture columns and the bold unread rows;
// each list names its own text columns. A deque, so that a batch is appended without moving the rows
// already held (100,000 rows arrive in 200 batches).
template <typename Row> class RowTableModel : public QAbstractTableModel
{
public:
    static constexpr int kColumnCount = 8;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
            return QAbstractTableModel::headerData(section, orientation, role);
        // The picture columns' headers are blank: their names are for a screen reader and the pointer.
        if ((role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) && section < 2)
            return section == 0 ? QStringLiteral("Star") : QStringLiteral("Attachments");
        if (role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        return titles_[static_cast<std::size_t>(section)];
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        const Row* row = rowOfIndex(index);
        if (!row)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return displayText(*row, index.column());
        case Qt::FontRole:
            return row->Filled && row->Unread ? cells::BoldFont() : QVariant();
        default:
            return cells::FlagCell(index.column(), role, row->Starred, row->HasAttachments);
        }
    }

    // Appends a batch with one rowsInserted signal.
    void appendRows(std::vector<Row> rows)
    {
        if (rows.empty())
            return;
        const int first = static_cast<int>(rows_.size());
        beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        endInsertRows();
    }
    void clear()
    {
        beginResetModel();
        rows_.clear();
        endResetModel();
    }
    // Null when row is out of range.
    const Row* rowAt(int row) const
    {
        if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
            return nullptr;
        return &rows_[static_cast<std::size_t>(row)];
    }

protected:
    RowTableModel(std::array<QString, kColumnCount> titles, QObject* parent)
        : QAbstractTableModel(parent), titles_(std::move(titles))
    {}

    // The text a cell of this row shows.
    virtual QVariant displayText(const Row& row, int column) const = 0;

    // The row behind a valid index of this model, else null. Views ask with no index at all (a
    // list's Copy with no current row): that is an answer of nothing, not a fault to warn of.
    const Row* rowOfIndex(const QModelIndex& index) const
    {
        if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return nullptr;
        return &rows_[static_cast<std::size_t>(index.row())];
    }

    std::deque<Row> rows_;

private:
    std::array<QString, kColumnCount> titles_;
};

} // namespace tarnbox::ui
