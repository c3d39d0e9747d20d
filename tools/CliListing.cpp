/*
 * Decides from one page's row count and summary whether a listing reads on and where, and turns a
 * page's facts into JSON lines.
 */
#include "CliListing.h"

#include "ListJsonLines.h"

namespace tarnbox::tools::cli {

NextPage AfterPage(std::int64_t asked, const PageRead& page)
{
    const std::string where = "the page at " + std::to_string(asked);
    if (!page.summary || !page.summary->total)
        return {NextPage::Kind::Fault, 0, where + " does not say how many threads the list holds"};
    if (page.summary->start && *page.summary->start != asked)
        return {NextPage::Kind::Fault, 0,
                "asked for " + where + ", the service answered the one at " + std::to_string(*page.summary->start)};
    if (page.rows == 0)
        return {}; // the list ended sooner than its total said (threads went meanwhile)
    // Repeated threads count too: 50 rows from start 50 with a total of 120 give 100, read next;
    // 20 rows there give 120, the end.
    const std::int64_t next = asked + static_cast<std::int64_t>(page.rows);
    if (next >= *page.summary->total)
        return {};
    return {NextPage::Kind::Read, next, {}};
}

std::string FactLines(const PageRead& page)
{
    // The counts and quota lines are printed even when the page gave neither; missing labels print
    // no line.
    return CountsJsonLine(page.counts.value_or(protocol::UnreadCounts{})) +
           LabelJsonLines(page.labels.value_or(std::vector<protocol::LabelCount>{})) +
           QuotaJsonLine(page.quota.value_or(protocol::Quota{}));
}

} // namespace tarnbox::tools::cli
