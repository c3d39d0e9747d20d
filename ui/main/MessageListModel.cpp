#include "ui/main/MessageListModel.h"

#include "ui/main/RowCells.h"

#include <array>

namespace tarnbox::ui {

MessageListModel::MessageListModel(QObject* parent) : QAbstractTableModel(parent) {}

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const protocol::MessageRow& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case SenderColumn:
            return cells::DecodedText(row.Sender);
        case ReceiverColumn:
            return cells::DecodedText(row.Receiver);
        case SubjectColumn:
            return cells::DecodedText(row.Subject);
        case SnippetColumn:
            return cells::DecodedText(row.Snippet);
        case DateColumn:
            return cells::DecodedText(row.Date);
        default:
            return QStringLiteral(" ");
        }
    case Qt::FontRole:
        return row.Filled && row.Unread ? cells::BoldFont() : QVariant();
    default:
        return cells::FlagCell(column, role, row.Starred, row.HasAttachments);
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const std::array<QString, kColumnCount> titles = {
        QStringLiteral(" "),        QStringLiteral(" "),       QStringLiteral(" "),       QStringLiteral("Sender"),
        QStringLiteral("Receiver"), QStringLiteral("Subject"), QStringLiteral("Snipper"), QStringLiteral("Date")};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return titles[static_cast<std::size_t>(section)];
}

void MessageListModel::appendRows(std::vector<protocol::MessageRow> rows)
{
    if (rows.empty())
        return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void MessageListModel::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

const protocol::MessageRow* MessageListModel::rowAt(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

} // namespace tarnbox::ui
