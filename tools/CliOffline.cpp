#include "CliOffline.h"

#include "CliListing.h"
#include "CliMail.h"
#include "JsonLines.h"
#include "ListJsonLines.h"

#include "core/CodePage.h"
#include "core/LoginSettings.h"
#include "core/Options.h"
#include "core/Settings.h"
#include "core/TimeZone.h"
#include "core/tbDM.h"
#include "store/Store.h"

#include <ostream>
#include <set>

namespace tarnbox::tools::cli {

namespace {

// Pages as the service's: the store has no page size of its own.
constexpr std::int64_t kPageSize = 50;

int Failed(std::ostream& err, const char* kind, const std::string& why)
{
    err << "tarnbox-cli: " << kind << ": " << why << '\n';
    return 1;
}

// The reader's zone as the sign-in would send it: days of before: and after: count in it.
int MinutesWest(const core::IniFile::Snapshot& file)
{
    const int hours = core::ParseTimeZone(file.ReadString(core::LoginSection, "TZ", "+8"));
    if (core::ReadOptions(file).LocalTimeZone)
        return -core::LocalOffsetMinutes();
    return core::TimeZoneCookieMinutes(hours);
}

// A conversation's message lines, from its kept cards.
protocol::MessageRow RowOf(const protocol::MessageCard& card, const core::CodePage& codePage)
{
    protocol::MessageRow row;
    row.Sender = codePage.toUtf16(card.fromName);
    row.Receiver = codePage.toUtf16(card.to); // the page's own recipients line is not kept
    row.Subject = card.subject;
    row.Snippet = card.snippet;
    row.MessageId = card.messageId;
    row.Date = card.shortDate;
    row.Filled = true;
    row.HasAttachments = !card.attachments.empty();
    row.Starred = card.starred;
    return row;
}

// A kept body chunk as the body page's line: the cards' reader keeps the line breaks the page's
// script wrote between the HTML's lines, the body page's reader drops them.
std::string BodyLine(const std::string& chunk)
{
    std::string line;
    line.reserve(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] == '\r' && i + 1 < chunk.size() && chunk[i + 1] == '\n') {
            ++i;
            continue;
        }
        line += chunk[i];
    }
    return line;
}

bool Written(std::ostream& out, const std::string& text)
{
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

int Show(store::Store& s, const Invocation& inv, CliIo io, const core::CodePage& codePage)
{
    const auto kept = s.conversation(inv.threadId);
    if (!kept)
        return Failed(io.err, "failed", "This conversation is not on this computer yet. Connect to read it.");
    std::string text;
    std::vector<std::string> lines;
    for (const auto& card : kept->cards) {
        text += MessageJsonLine(RowOf(card, codePage), codePage);
        for (const auto& chunk : card.body)
            lines.push_back(BodyLine(chunk));
    }
    text += CardLines(kept->cards, lines, codePage);
    return Written(io.out, text) ? 0 : Failed(io.err, "failed", "cannot write to standard output");
}

int List(store::Store& s, Invocation& inv, CliIo io, const core::CodePage& codePage, int minutesWest)
{
    std::set<std::string> printed; // a thread printed once however many pages hold it
    for (;;) {
        std::vector<protocol::ThreadRow> rows;
        protocol::ListSummary summary{inv.start, kPageSize, std::nullopt, false};
        if (inv.listing->kind == protocol::ListTarget::Kind::Search) {
            auto found = s.search(inv.listing->name, inv.start, kPageSize, minutesWest);
            if (!found.refusal.empty())
                return Failed(io.err, "refused", found.refusal);
            // The total is known once the last page is read; before, "more" goes on.
            if (!found.more)
                summary.total = inv.start + static_cast<std::int64_t>(found.rows.size());
            rows = std::move(found.rows);
        } else {
            auto held = s.rows(*inv.listing, inv.start, kPageSize);
            summary.total = held.total.value_or(held.held);
            rows = std::move(held.rows);
        }
        std::string text;
        for (const auto& row : rows)
            if (printed.insert(row.ThreadId).second)
                text += ThreadJsonLine(row, codePage);
        text += PageJsonLine(summary);
        if (!Written(io.out, text))
            return Failed(io.err, "failed", "cannot write to standard output");
        if (!inv.all)
            return 0;
        const NextPage next = AfterPage(inv.start, PageRead{rows.size(), summary, {}, {}, {}});
        if (next.kind != NextPage::Kind::Read)
            return 0;
        inv.start = next.start;
    }
}

} // namespace

int RunOffline(Invocation& inv, CliIo io, const std::filesystem::path& settingsFile)
{
    const core::CodePage codePage = core::CodePage::system();
    const core::IniFile ini(settingsFile);
    const core::IniFile::Snapshot file = ini.Read();
    const std::string user = file.ReadString(core::LoginSection, "Username", "");
    if (user.empty())
        return Failed(io.err, "failed", "no user name in " + settingsFile.string());
    const int minutesWest = MinutesWest(file);
    const store::Account account{user, core::ServiceConfig::load(ini).mailHost};
    auto opened = store::OpenStoreToRead(store::StoreFolder(), account);
    if (!opened.store)
        return Failed(io.err, "failed", opened.error);
    if (inv.command == "show")
        return Show(*opened.store, inv, io, codePage);
    return List(*opened.store, inv, io, codePage, minutesWest);
}

} // namespace tarnbox::tools::cli
