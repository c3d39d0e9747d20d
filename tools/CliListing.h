#pragma once
// tarnbox-cli's listings: what a page gave, which page to read next, the counts command's lines.
#include "protocol/ListFacts.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnbox::tools::cli {

struct PageRead
{
    std::size_t rows = 0; // every row of the page, printed before or not
    std::optional<protocol::ListSummary> summary;
    std::optional<protocol::UnreadCounts> counts;
    std::optional<std::vector<protocol::LabelCount>> labels;
    std::optional<protocol::Quota> quota;
};

struct NextPage
{
    enum class Kind { Read, End, Fault };
    Kind kind = Kind::End;
    std::int64_t start = 0; // Read: where the next page starts
    std::string why;        // Fault: why the pages cannot be followed
};

// --all, after the page asked for at `asked`: the next page's start, the end of the list, or a
// fault when the page is not the one asked for. An exact total ends the list at it; an estimated
// total or none ends it at a short or empty page. Every page read moves on by at least one
// thread, so following the answer always ends.
NextPage AfterPage(std::int64_t asked, const PageRead& page);

// counts: the counts line, one line per label, the quota line; what the page did not give is left out.
std::string FactLines(const PageRead& page);

} // namespace tarnbox::tools::cli
