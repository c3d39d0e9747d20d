// ThreadListModel::refreshRows: a fresh listing applied to the rows on screen without a reset, so
// that the view keeps its current row, selection and scroll position.
#include "ui/main/ThreadListModel.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tarnbox::ui {

void ThreadListModel::refreshRows(std::vector<protocol::ThreadRow> fresh)
{
    std::unordered_set<std::string> freshIds;
    for (const protocol::ThreadRow& row : fresh)
        freshIds.insert(row.ThreadId);

    // Rows that left the listing go first, a run at a time from the bottom.
    for (int last = rowCount() - 1; last >= 0;) {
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
        last = first - 1;
    }

    // How many rows from `at` on still hold each id: the ones the walk below has not placed yet.
    std::unordered_map<std::string, int> unplaced;
    for (const protocol::ThreadRow& row : rows_)
        ++unplaced[row.ThreadId];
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
            beginInsertRows({}, at, at + count - 1);
            rows_.insert(rows_.begin() + at, std::make_move_iterator(fresh.begin() + static_cast<long>(i)),
                         std::make_move_iterator(fresh.begin() + static_cast<long>(end)));
            endInsertRows();
            at += count;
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
    if (at < rowCount()) {
        beginRemoveRows({}, at, rowCount() - 1);
        rows_.erase(rows_.begin() + at, rows_.end());
        endRemoveRows();
    }
}

} // namespace tarnbox::ui
