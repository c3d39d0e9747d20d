/*
 * Builds the addresses of thread-list pages and feeds a fetched page to the parser. LoadThreadList
 * fetches and hands the text to LoadThreadListPage, which splits it once and uses the same lines
 * for the side facts and for the rows delivered through the sinks.
 */
#include "Listing.h"

#include "DataPack.h"
#include "UrlEncode.h"

namespace tarnbox::protocol {

namespace {
// Fixed to the first page; ListAddress writes these parameters itself because its start varies.
constexpr std::string_view kListQuery = "&view=tl&start=0&zx=5000000";
}

std::string InboxListAddress(std::string_view mailBaseUrl)
{
    return FolderListAddress(mailBaseUrl, "inbox");
}

std::string FolderListAddress(std::string_view mailBaseUrl, std::string_view folder)
{
    // Encoded so that a folder name can never add parameters of its own.
    std::string address(mailBaseUrl);
    address += "?search=";
    address += PercentEncode(folder);
    address += kListQuery;
    return address;
}

// A Label target "work" with start -5 gives "?search=cat&cat=work&view=tl&start=0&zx=5000000"
// after the base, as a negative start counts as 0.
std::string ListAddress(std::string_view mailBaseUrl, const ListTarget& target, std::int64_t start)
{
    std::string address(mailBaseUrl);
    switch (target.kind) {
    case ListTarget::Kind::Folder:
        address += "?search=";
        break;
    case ListTarget::Kind::Label:
        address += "?search=cat&cat=";
        break;
    case ListTarget::Kind::Search:
        address += "?search=query&q=";
        break;
    }
    address += PercentEncode(target.name);
    address += "&view=tl&start=";
    address += std::to_string(start < 0 ? 0 : start);
    address += "&zx=5000000";
    return address;
}

std::size_t LoadThreadListPage(std::string_view page, const LoadSinks& sinks, const core::CodePage& codePage,
                               std::stop_token stop, ListFacts* facts)
{
    const DataPackLines lines = SplitDataPackLines(page, sinks.status);
    // Done before the parse, so the caller has the facts even when ParseDataPackLines throws or is
    // stopped. Earlier contents of *facts are replaced.
    if (facts)
        *facts = ReadListFacts(lines);
    DataPackParser parser(PackContext{sinks.packSinks(), codePage});
    return ParseDataPackLines(lines, parser, /*wrapThreadPacks=*/true, {}, std::move(stop));
}

void LoadThreadList(core::TDM& dm, const std::string& address, const std::string& cookieBuffer, const LoadSinks& sinks)
{
    const std::string page = dm.FetchPage(address, false, false, {}, {}, cookieBuffer);
    LoadThreadListPage(page, sinks, dm.codePage());
}

} // namespace tarnbox::protocol
