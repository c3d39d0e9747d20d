#include "ui/main/ThreadListModel.h"

#include "ui/main/RowCells.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tarnbox::ui {

ThreadListModel::ThreadListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ThreadListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ThreadListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ThreadListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const protocol::ThreadRow& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case FromColumn:
            return cells::DecodedText(row.From);
        case SubjectColumn:
            return cells::DecodedText(row.Subject);
        case SnippetColumn:
            return cells::DecodedText(row.Snippet);
        case DateColumn:
            return cells::DecodedText(row.Date);
        case IdColumn:
            return QString::fromStdString(row.ThreadId);
        default:
            return QStringLiteral("Node"); // the picture columns keep the list's default text
        }
    case Qt::FontRole:
        return row.Filled && row.Unread ? cells::BoldFont() : QVariant();
    default:
        return cells::FlagCell(column, role, row.Starred, row.HasAttachments);
    }
}

QVariant ThreadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const std::array<QString, kColumnCount> titles = {
        QStringLiteral(" "),       QStringLiteral(" "),       QStringLiteral(" "),    QStringLiteral("From"),
        QStringLiteral("Subject"), QStringLiteral("Snipper"), QStringLiteral("Date"), QStringLiteral("ID")};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return titles[static_cast<std::size_t>(section)];
}

void ThreadListModel::appendRows(std::vector<protocol::ThreadRow> rows)
{
    if (rows.empty())
        return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void ThreadListModel::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void ThreadListModel::removeRowAt(int row)
{
    const protocol::ThreadRow* removed = rowAt(row);
    if (!removed)
        return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

const protocol::ThreadRow* ThreadListModel::rowAt(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int ThreadListModel::rowOf(const std::string& threadId) const
{
    // Only a thread action's answer asks: a scan of 100,000 rows takes well under a millisecond.
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [&threadId](const protocol::ThreadRow& row) { return row.ThreadId == threadId; });
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

void ThreadListModel::setUnread(int row, bool unread)
{
    if (!rowAt(row) || rows_[static_cast<std::size_t>(row)].Unread == unread)
        return;
    rows_[static_cast<std::size_t>(row)].Unread = unread;
    emitRowChanged(row, {Qt::FontRole});
}

void ThreadListModel::setStarred(int row, bool starred)
{
    if (!rowAt(row) || rows_[static_cast<std::size_t>(row)].Starred == starred)
        return;
    rows_[static_cast<std::size_t>(row)].Starred = starred;
    emitRowChanged(row, {Qt::DecorationRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
}

void ThreadListModel::emitRowChanged(int row, const QList<int>& roles)
{
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1), roles);
}

} // namespace tarnbox::ui
