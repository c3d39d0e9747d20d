#include "CliListing.h"

#include "ListJsonLines.h"

namespace tarnbox::tools::cli {

NextPage AfterPage(std::int64_t asked, const PageRead& page)
{
    const std::string where = "the page at " + std::to_string(asked);
    const auto& summary = page.summary;
    if (summary && summary->start && *summary->start != asked)
        return {NextPage::Kind::Fault, 0,
                "asked for " + where + ", the service answered the one at " + std::to_string(*summary->start)};
    if (page.rows == 0)
        return {}; // the list ended (sooner than its total said, when threads went meanwhile)
    const std::int64_t next = asked + static_cast<std::int64_t>(page.rows);
    if (summary && summary->total && !summary->estimate.value_or(false))
        return next >= *summary->total ? NextPage{} : NextPage{NextPage::Kind::Read, next, {}};
    // An estimated total or none: the list goes on until a page comes back short (or empty,
    // when the page does not say its size).
    if (summary && summary->pageSize && static_cast<std::int64_t>(page.rows) < *summary->pageSize)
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
