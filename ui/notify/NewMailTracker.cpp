/*
 * Finds what is new in an inbox listing by comparing it with the one before, each thread reduced
 * to its id and a hash of its date. compare() makes the current listing the next one's basis and
 * gathers arrivals in unseen_ and newest_ until looked() clears them. saved() and restore() carry
 * the basis from run to run as text, so restore() has to run before the first compare().
 */
#include "NewMailTracker.h"

#include "core/Settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace tarnbox::ui {

namespace {

// setting.ini's longest value, less a margin for the key.
constexpr std::size_t kSavedLength = core::MaxSettingValueLength - 47;

// Gives eight hex digits, padded with zeros; restore() relies on that fixed width.
std::string DateHash(std::string_view date)
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : date) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

// The author names of a sender list: "Ann, Bob, me (3)" gives Ann, Bob and me.
std::vector<std::u16string> Authors(std::u16string from)
{
    // The message count: " (3)" at the end.
    if (const auto count = from.rfind(u" (");
        count != std::u16string::npos && from.ends_with(u')') && from.size() > count + 3 &&
        std::all_of(from.begin() + static_cast<std::ptrdiff_t>(count) + 2, from.end() - 1,
                    [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        from.erase(count);
    std::vector<std::u16string> names;
    std::size_t start = 0;
    while (start <= from.size()) {
        std::size_t end = from.find(u',', start);
        if (end == std::u16string::npos)
            end = from.size();
        std::u16string name = from.substr(start, end - start);
        // For a name of blanks alone the first erase removes everything; the second then gets npos
        // + 1, which is 0, and has nothing left to cut.
        name.erase(0, name.find_first_not_of(u' '));
        name.erase(name.find_last_not_of(u' ') + 1);
        if (!name.empty())
            names.push_back(std::move(name));
        // Without a further comma end is the size, so start passes it and the loop ends.
        start = end + 1;
    }
    return names;
}

} // namespace

bool NewMailTracker::FromMeOnly(const std::u16string& from)
{
    const auto names = Authors(from);
    // all_of is true for an empty list, so a row without authors needs its own test to not count
    // as the user's.
    return !names.empty() && std::all_of(names.begin(), names.end(), [](const auto& n) { return n == u"me"; });
}

std::u16string NewMailTracker::NewestSender(const std::u16string& from)
{
    const auto names = Authors(from);
    // Walks from the last author back: "Ann, Bob, me (3)" gives Bob, while "me (2)" falls through
    // to "me".
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (*it != u"me")
            return *it;
    return names.empty() ? std::u16string() : names.front();
}

NewMailTracker::Seen NewMailTracker::SeenOf(const protocol::ThreadRow& row)
{
    return {row.ThreadId, DateHash(row.Date)};
}

void NewMailTracker::restore(std::string_view saved)
{
    std::vector<Seen> seen;
    while (!saved.empty()) {
        const std::size_t comma = saved.find(',');
        const std::string_view entry = saved.substr(0, comma);
        saved = comma == std::string_view::npos ? std::string_view() : saved.substr(comma + 1);
        // id:hash
        const std::size_t colon = entry.find(':');
        // Wants a non-empty id, the colon and eight characters after it: "ab:0123abcd" has its
        // colon at 2 and a size of 11, which is 2 + 9.
        if (colon == 0 || colon == std::string_view::npos || entry.size() != colon + 9)
            continue;
        seen.push_back({std::string(entry.substr(0, colon)), std::string(entry.substr(colon + 1))});
    }
    // With nothing usable last_ stays as it was. An empty list in its place would make compare()
    // report every unread thread from others as new.
    if (!seen.empty())
        last_ = std::move(seen);
}

std::string NewMailTracker::saved() const
{
    std::string text;
    if (!last_)
        return text;
    for (const Seen& seen : *last_) {
        std::string entry = seen.threadId + ':' + seen.date;
        // An id that would break the form is left out; it only counts once more as new.
        if (entry.find(',') != std::string::npos || seen.threadId.find(':') != std::string::npos)
            continue;
        // The 1 is for the comma. Stopping here, not trying shorter entries further down, keeps
        // the newest threads without a gap that would look like new mail.
        if (text.size() + entry.size() + 1 > kSavedLength)
            break;
        if (!text.empty())
            text += ',';
        text += entry;
    }
    return text;
}

std::vector<NewMailTracker::Arrival> NewMailTracker::compare(const std::vector<protocol::ThreadRow>& rows)
{
    std::vector<Seen> now;
    now.reserve(rows.size());
    for (const auto& row : rows)
        now.push_back(SeenOf(row));
    // Replaced before the early return, so the first listing reports nothing but still serves as
    // the basis for the second.
    std::optional<std::vector<Seen>> before = std::exchange(last_, std::move(now));
    std::vector<Arrival> arrivals;
    if (!before)
        return arrivals;

    auto known = [&before](const std::string& id) {
        return std::find_if(before->begin(), before->end(), [&id](const Seen& s) { return s.threadId == id; });
    };
    std::size_t end = rows.size();
    // With A and B remembered and C, A, D listed, D is cut off and end becomes 2, so only C and A
    // are examined. An empty earlier listing has no oldest thread to cut at, so all rows stay in.
    if (!before->empty()) {
        // Threads listed below the oldest one remembered moved up from further down the folder.
        while (end > 0 && known(rows[end - 1].ThreadId) == before->end())
            --end;
        if (end == 0)
            end = rows.size(); // nothing known: every thread is new
    }
    for (std::size_t i = 0; i < end; ++i) {
        const protocol::ThreadRow& row = rows[i];
        if (!row.Unread || FromMeOnly(row.From))
            continue;
        // last_ already holds this listing, entry i for row i, so its hash is the current date and
        // it->date the earlier one.
        const auto it = known(row.ThreadId);
        // A known thread counts again only with a newer message: marking it unread is no news.
        if (it != before->end() && it->date == (*last_)[i].date)
            continue;
        arrivals.push_back({row.ThreadId, NewestSender(row.From), row.Subject});
    }
    // Arrivals come newest first, so going backwards appends the older ones first. A thread
    // already unseen is not added again: the count is of threads, not messages.
    for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it)
        if (std::find(unseen_.begin(), unseen_.end(), it->threadId) == unseen_.end())
            unseen_.push_back(it->threadId);
    if (!arrivals.empty())
        newest_ = arrivals.front();
    return arrivals;
}

void NewMailTracker::looked()
{
    unseen_.clear();
    newest_.reset();
}

} // namespace tarnbox::ui
