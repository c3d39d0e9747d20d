#include "ui/main/ThreadListModel.h"

#include "ui/main/RowCells.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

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
        // Shown as stored, without decoding entities, so the cell matches the id exactly.
        return QString::fromStdString(row.ThreadId);
    default:
        return QStringLiteral("Node"); // the picture columns keep the list's default text
    }
}

QVariant ThreadListModel::data(const QModelIndex& index, int role) const
{
    if (index.column() == BlankColumn && !unsent_.empty() &&
        (role == Qt::DecorationRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)) {
        const protocol::ThreadRow* row = rowOfIndex(index);
        if (row != nullptr && unsent(row->ThreadId))
            return role == Qt::DecorationRole ? QVariant(cells::UnsentIcon())
                                              : QVariant(QStringLiteral("Waiting to reach the mail service"));
    }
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
    // The range is checked above because views must be told of a real row, and the erase has to
    // fall between the begin and end calls.
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

int ThreadListModel::rowOf(const std::string& threadId) const
{
    // Only a thread action's answer asks: a scan of 100,000 rows takes well under a millisecond.
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [&threadId](const protocol::ThreadRow& row) { return row.ThreadId == threadId; });
    // The number holds only until rows are next inserted, moved or removed.
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

void ThreadListModel::setUnread(int row, bool unread)
{
    if (!rowAt(row) || rows_[static_cast<std::size_t>(row)].Unread == unread)
        return;
    rows_[static_cast<std::size_t>(row)].Unread = unread;
    // Only the font depends on Unread: data() makes a filled, unread row bold.
    emitRowChanged(row, {Qt::FontRole});
}

void ThreadListModel::setStarred(int row, bool starred)
{
    if (!rowAt(row) || rows_[static_cast<std::size_t>(row)].Starred == starred)
        return;
    rows_[static_cast<std::size_t>(row)].Starred = starred;
    // The star shows as an icon, a tool tip and words for screen readers, so these three roles go
    // stale together.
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

void ThreadListModel::setUnsent(const std::vector<std::string>& threads)
{
    std::unordered_set<std::string> now(threads.begin(), threads.end());
    std::unordered_set<std::string> changed;
    for (const std::string& id : now)
        if (!unsent_.count(id))
            changed.insert(id);
    for (const std::string& id : unsent_)
        if (!now.count(id))
            changed.insert(id);
    unsent_ = std::move(now);
    // Few threads wait at a time: one scan each is cheap beside a repaint.
    for (const std::string& id : changed)
        if (const int row = rowOf(id); row >= 0)
            emit dataChanged(index(row, BlankColumn), index(row, BlankColumn),
                             {Qt::DecorationRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
}

void ThreadListModel::emitRowChanged(int row, const QList<int>& roles)
{
    // The row must exist; callers see to that. An empty role list tells views that any role may
    // have changed.
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1), roles);
}

// A fresh listing applied to the rows on screen without a reset, so that the view keeps its current
// row, selection and scroll position.
ThreadListModel::Refreshed ThreadListModel::refreshRows(std::vector<protocol::ThreadRow> fresh)
{
    Refreshed done;
    // The rows at the end that the listing has as they are, in the same order (below the new mail,
    // most of a long list), stay without a look-up each: only the rows above them are compared.
    std::size_t same = 0;
    while (same < fresh.size() && same < rows_.size() &&
           rows_[rows_.size() - 1 - same] == fresh[fresh.size() - 1 - same])
        ++same;
    fresh.resize(fresh.size() - same);
    int limit = rowCount() - static_cast<int>(same); // the rows above those kept as they are

    std::unordered_set<std::string> freshIds;
    for (const protocol::ThreadRow& row : fresh)
        freshIds.insert(row.ThreadId);

    // Rows that left the listing go first, a run at a time from the bottom.
    for (int last = limit - 1; last >= 0;) {
        if (freshIds.count(rows_[static_cast<std::size_t>(last)].ThreadId) != 0) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && freshIds.count(rows_[static_cast<std::size_t>(first - 1)].ThreadId) == 0)
            --first;
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        done.removed = true;
        limit -= last - first + 1;
        last = first - 1;
    }

    // How many rows from `at` on still hold each id: the ones the walk below has not placed yet.
    std::unordered_map<std::string, int> unplaced;
    for (int r = 0; r < limit; ++r)
        ++unplaced[rows_[static_cast<std::size_t>(r)].ThreadId];
    auto held = [&unplaced](const std::string& id) {
        const auto it = unplaced.find(id);
        return it != unplaced.end() && it->second > 0;
    };

    int at = 0;
    for (std::size_t i = 0; i < fresh.size();) {
        const std::string& id = fresh[i].ThreadId;
        if (!held(id)) {
            // A run of new threads, inserted together.
            std::size_t end = i;
            while (end < fresh.size() && !held(fresh[end].ThreadId))
                ++end;
            const int count = static_cast<int>(end - i);
            for (std::size_t k = i; k < end; ++k)
                done.inserted.push_back(fresh[k].ThreadId);
            beginInsertRows({}, at, at + count - 1);
            rows_.insert(rows_.begin() + at, std::make_move_iterator(fresh.begin() + static_cast<long>(i)),
                         std::make_move_iterator(fresh.begin() + static_cast<long>(end)));
            endInsertRows();
            at += count;
            limit += count;
            i = end;
            continue;
        }
        if (rows_[static_cast<std::size_t>(at)].ThreadId != id) {
            // A thread that moved up (a new message in it): the row itself moves.
            int from = at + 1;
            while (rows_[static_cast<std::size_t>(from)].ThreadId != id)
                ++from;
            beginMoveRows({}, from, from, {}, at);
            std::rotate(rows_.begin() + at, rows_.begin() + from, rows_.begin() + from + 1);
            endMoveRows();
        }
        --unplaced[id];
        if (!(rows_[static_cast<std::size_t>(at)] == fresh[i])) {
            rows_[static_cast<std::size_t>(at)] = std::move(fresh[i]);
            emitRowChanged(at, {});
        }
        ++at;
        ++i;
    }
    // Left over: rows held twice that the listing has once.
    if (at < limit) {
        beginRemoveRows({}, at, limit - 1);
        rows_.erase(rows_.begin() + at, rows_.begin() + limit);
        endRemoveRows();
        done.removed = true;
    }
    return done;
}

} // namespace tarnbox::ui
