#pragma once

#include "Failure.h"
#include "ListFacts.h"
#include "Sinks.h"
#include "core/tbDM.h"

#include <cstdint>
#include <string>
#include <string_view>

// The thread list of one folder. The caller empties the thread list, the conversation list and
// the body lines before a load, and shows the body lines once the load returns.
namespace tarnbox::protocol {

// MailBaseURL + "?search=inbox&view=tl&start=0&zx=5000000".
std::string InboxListAddress(std::string_view mailBaseUrl);
// MailBaseURL + "?search=" + folder (percent-encoded) + "&view=tl&start=0&zx=5000000".
std::string FolderListAddress(std::string_view mailBaseUrl, std::string_view folder);

// What a listing lists: a folder ("inbox", "spam", ...), a user label, or the threads a search finds.
struct ListTarget
{
    enum class Kind { Folder, Label, Search };
    Kind kind = Kind::Folder;
    std::string name; // the folder, the label's name, or the query as typed
    friend bool operator==(const ListTarget&, const ListTarget&) = default;
};

// One page of a listing from start on: "?search=FOLDER", "?search=cat&cat=LABEL" or
// "?search=query&q=QUERY" (every value percent-encoded), then "&view=tl&start=N&zx=5000000".
std::string ListAddress(std::string_view mailBaseUrl, const ListTarget& target, std::int64_t start);

// Parses a fetched thread-list page: splits it into data-pack lines (status "Save to Temp4.htm")
// and parses every pack; a "t" payload loses its first character before it is wrapped.
// Throws ListIndexError on an entry too short for its handler; what came before it stays delivered.
// Throws PageError (kNoThreadList) for a page with data packs but neither "ts" nor any "t".
// Stops between packs once stop is requested. Returns how many data packs the page held.
// facts, when given, gets what the page says beside its rows.
extern const char* const kNoThreadList;

std::size_t LoadThreadListPage(std::string_view page, const LoadSinks& sinks,
                               const core::CodePage& codePage = core::CodePage::system(), std::stop_token stop = {},
                               ListFacts* facts = nullptr);

// GET of the address (no headers, no referer, the main window's cookie buffer), then
// LoadThreadListPage. Transfer and decoding errors pass on before any row is delivered.
void LoadThreadList(core::TDM& dm, const std::string& address, const std::string& cookieBuffer, const LoadSinks& sinks);

} // namespace tarnbox::protocol
