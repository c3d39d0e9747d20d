#include "ui/main/ThreadListModel.h"

#include "ui/main/RowCells.h"

#include <algorithm>
#include <iterator>

namespace tarnbox::ui {

ThreadListModel::ThreadListModel(QObject* parent)
    : RowTableModel({QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("From"),
                     QStringLiteral("Subject"), QStringLiteral("Snipper"), QStringLiteral("Date"),
                     QStringLiteral("ID")},
                    parent)
{}

QVariant ThreadListModel::displayText(const protocol::ThreadRow& row, int column) const
{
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
}

QVariant ThreadListModel::data(const QModelIndex& index, int role) const
{
    if (role != LabelsRole && !(role == Qt::ToolTipRole && index.column() == SubjectColumn))
        return RowTableModel::data(index, role);
    const protocol::ThreadRow* row = rowOfIndex(index);
    if (row == nullptr || row->Labels.empty())
        return {};
    QStringList labels;
    for (const std::string& label : row->Labels)
        labels.push_back(QString::fromStdString(label));
    if (role == LabelsRole)
        return labels;
    // The chips may crowd out the subject: the tooltip holds both whole.
    return QString(labels.join(QStringLiteral(", ")) + QStringLiteral(": ") +
                   displayText(*row, SubjectColumn).toString());
}

Qt::ItemFlags ThreadListModel::flags(const QModelIndex& index) const
{
    if (waiting_)
        return Qt::NoItemFlags;
    return RowTableModel::flags(index);
}

void ThreadListModel::setWaiting(bool waiting)
{
    if (waiting_ == waiting)
        return;
    waiting_ = waiting;
    emit waitingChanged(waiting_);
}

void ThreadListModel::insertRowAt(int row, protocol::ThreadRow thread)
{
    row = std::clamp(row, 0, rowCount());
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, std::move(thread));
    endInsertRows();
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

void ThreadListModel::setLabels(int row, std::vector<std::string> labels)
{
    if (!rowAt(row) || rows_[static_cast<std::size_t>(row)].Labels == labels)
        return;
    rows_[static_cast<std::size_t>(row)].Labels = std::move(labels);
    emitRowChanged(row, {LabelsRole, Qt::ToolTipRole});
}

void ThreadListModel::renameLabel(const std::string& from, const std::string& to)
{
    // A user action on the account, not a listing: one pass over the rows is cheap enough.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::vector<std::string>& labels = rows_[i].Labels;
        const auto it = std::find(labels.begin(), labels.end(), from);
        if (it == labels.end())
            continue;
        if (to.empty() || std::find(labels.begin(), labels.end(), to) != labels.end())
            labels.erase(it);
        else
            *it = to;
        emitRowChanged(static_cast<int>(i), {LabelsRole, Qt::ToolTipRole});
    }
}

void ThreadListModel::emitRowChanged(int row, const QList<int>& roles)
{
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1), roles);
}

} // namespace tarnbox::ui
