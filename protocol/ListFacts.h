#pragma once

#include "DataPackLines.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a thread-list page says beside its rows: the list summary ("ts"), the unread counts of the
// standard boxes ("ds"), the user labels ("ct"), the quota line ("qu") and a search the service
// could not understand ("se"). Every value is optional: a pack that is missing, short or holds
// something else at a position leaves that value not known, never 0 or empty.
namespace tarnbox::protocol {

struct ListSummary // "ts"
{
    std::optional<std::int64_t> start;    // position 0: the offset of the page's first thread
    std::optional<std::int64_t> pageSize; // position 1: threads per page
    std::optional<std::int64_t> total;    // position 2: threads in the whole list
    std::optional<bool> estimate;         // position 3: the total is "about" (1) or exact (0)
    friend bool operator==(const ListSummary&, const ListSummary&) = default;
};

struct UnreadCounts // "ds"
{
    std::optional<std::int64_t> inboxUnread; // position 0
    std::optional<std::int64_t> drafts;      // position 2: drafts held (not unread ones)
    std::optional<std::int64_t> spamUnread;  // position 4
    friend bool operator==(const UnreadCounts&, const UnreadCounts&) = default;
};

struct LabelCount // one [name, unread] of "ct"
{
    std::string name; // as the page spells it, escapes undone
    std::optional<std::int64_t> unread;
    friend bool operator==(const LabelCount&, const LabelCount&) = default;
};

struct Quota // "qu": the texts as the page gives them
{
    std::optional<std::string> used;    // position 0, "12 MB"
    std::optional<std::string> total;   // position 1, "1000 MB"
    std::optional<std::string> percent; // position 2, "1%"
    friend bool operator==(const Quota&, const Quota&) = default;
};

// The facts of one page; a pack the page does not hold at all is none. The first pack of each
// type counts.
struct ListFacts
{
    std::optional<ListSummary> summary;
    std::optional<UnreadCounts> counts;
    std::optional<std::vector<LabelCount>> labels;
    std::optional<Quota> quota;
    std::optional<std::string> searchRefusal; // "se" position 0: why the service refused a search
    friend bool operator==(const ListFacts&, const ListFacts&) = default;
};

void PrintTo(const ListFacts& facts, std::ostream* os);

// Reads the facts of a page as fetched (its lines joined), or of its data-pack lines.
ListFacts ReadListFacts(const DataPackLines& lines);
ListFacts ReadListFacts(std::string_view page);

} // namespace tarnbox::protocol
