#pragma once

#include "Sinks.h"
#include "core/tbDM.h"

#include <string>
#include <string_view>

// The thread list of one folder. The caller empties the thread list, the conversation list and
// the body lines before a load, and shows the body lines once the load returns.
namespace tarnbox::protocol {

// MailBaseURL + "?search=inbox&view=tl&start=0&zx=5000000".
std::string InboxListAddress(std::string_view mailBaseUrl);
// MailBaseURL + "?search=" + folder (percent-encoded) + "&view=tl&start=0&zx=5000000".
std::string FolderListAddress(std::string_view mailBaseUrl, std::string_view folder);

// Parses a fetched thread-list page: splits it into data-pack lines (status "Save to Temp4.htm")
// and parses every pack; a "t" payload loses its first character before it is wrapped.
// Throws ListIndexError on an entry too short for its handler; what came before it stays delivered.
// Stops between packs once stop is requested. Returns how many data packs the page held.
std::size_t LoadThreadListPage(std::string_view page, const LoadSinks& sinks,
                               const core::CodePage& codePage = core::CodePage::system(), std::stop_token stop = {});

// GET of the address (no headers, no referer, the main window's cookie buffer), then
// LoadThreadListPage. Transfer and decoding errors pass on before any row is delivered.
void LoadThreadList(core::TDM& dm, const std::string& address, const std::string& cookieBuffer, const LoadSinks& sinks);

} // namespace tarnbox::protocol
