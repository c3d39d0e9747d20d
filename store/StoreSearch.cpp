// Search over the kept mail: the search index kept in step with the threads and conversations,
// and the service's query language answered from it.
#include "Labels.h"
#include "SearchSql.h"
#include "Sqlite.h"
#include "Store.h"
#include "ThreadRows.h"
#include "Times.h"

#include "core/CodePage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <set>

namespace tarnbox::store {

namespace {

// Between two messages' texts: a token the query parser never lets through (a control
// character), so a phrase never runs from one message into the next.
constexpr const char* kBreak = " \x1f ";

std::optional<std::int64_t> DaysFromCivil(int y, int m, int d)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap ? 1 : 0))
        return std::nullopt;
    y -= m <= 2 ? 1 : 0;
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

int YearOfDay(std::int64_t day)
{
    // Howard Hinnant's civil_from_days, the year only.
    const std::int64_t z = day + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    return static_cast<int>(yoe + era * 400 + (mp >= 10 ? 1 : 0));
}

// Reads the dates the pages show: "10:42am", "Nov 25", "11/25/04", "Thu, Nov 25, 2004 at 12:00 PM".
class DateReader
{
public:
    explicit DateReader(std::string_view text) : text_(text) {}

    bool number(int& out, std::size_t most = 4)
    {
        std::size_t n = 0;
        out = 0;
        while (at_ < text_.size() && n < most && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            out = out * 10 + (text_[at_++] - '0');
            ++n;
        }
        return n > 0;
    }
    bool literal(char ch)
    {
        if (at_ < text_.size() && text_[at_] == ch) {
            ++at_;
            return true;
        }
        return false;
    }
    void blanks()
    {
        while (at_ < text_.size() && text_[at_] == ' ')
            ++at_;
    }
    bool month(int& out)
    {
        static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
        if (at_ + 3 > text_.size())
            return false;
        std::string name;
        for (std::size_t i = 0; i < 3; ++i)
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_ + i])));
        for (std::size_t i = 0; i < kMonths.size(); ++i)
            if (name == kMonths[i]) {
                at_ += 3;
                out = static_cast<int>(i) + 1;
                return true;
            }
        return false;
    }
    // "h:mm" then "am"/"pm" in either case, with or without a space: minutes into the day.
    std::optional<int> clock()
    {
        int hour = 0;
        int minute = 0;
        if (!number(hour, 2) || !literal(':') || !number(minute, 2) || hour < 1 || hour > 12 || minute > 59)
            return std::nullopt;
        blanks();
        if (at_ + 2 > text_.size())
            return std::nullopt;
        const char half = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_])));
        if ((half != 'a' && half != 'p') || std::tolower(static_cast<unsigned char>(text_[at_ + 1])) != 'm')
            return std::nullopt;
        at_ += 2;
        return (hour % 12 + (half == 'p' ? 12 : 0)) * 60 + minute;
    }
    bool done() const { return at_ == text_.size(); }
    void skipTo(char ch)
    {
        const auto found = text_.find(ch, at_);
        at_ = found == std::string_view::npos ? text_.size() : found + 1;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

struct ThreadDate
{
    std::optional<std::int64_t> day; // days since 1970 as shown; none when the row showed a time only
    int minute = -1;                 // minutes into the day, -1 unknown
};

// A listing row's date; listedDay (UTC) stands for "today" and the year of "Nov 25".
std::optional<ThreadDate> RowDate(std::string_view text, std::int64_t listedDay)
{
    {
        DateReader r(text);
        if (const auto minute = r.clock(); minute && r.done())
            return ThreadDate{std::nullopt, *minute};
    }
    {
        DateReader r(text);
        int m = 0;
        int d = 0;
        if (r.month(m) && (r.blanks(), r.number(d, 2)) && r.done()) {
            int year = YearOfDay(listedDay);
            auto day = DaysFromCivil(year, m, d);
            // Past the listing's day (across a new year in another zone): last year's.
            if (day && *day > listedDay + 1)
                day = DaysFromCivil(year - 1, m, d);
            if (day)
                return ThreadDate{day, -1};
            return std::nullopt;
        }
    }
    DateReader r(text);
    int m = 0;
    int d = 0;
    int y = 0;
    if (r.number(m, 2) && r.literal('/') && r.number(d, 2) && r.literal('/') && r.number(y, 2) && r.done()) {
        if (const auto day = DaysFromCivil(y < 70 ? 2000 + y : 1900 + y, m, d))
            return ThreadDate{day, -1};
    }
    return std::nullopt;
}

// A card's long date: "Thu, Nov 25, 2004 at 12:00 PM".
std::optional<ThreadDate> CardDate(std::string_view text)
{
    DateReader r(text);
    r.skipTo(',');
    r.blanks();
    int m = 0;
    int d = 0;
    int y = 0;
    if (!r.month(m) || (r.blanks(), !r.number(d, 2)) || !r.literal(',') || (r.blanks(), !r.number(y, 4)))
        return std::nullopt;
    const auto day = DaysFromCivil(y, m, d);
    if (!day)
        return std::nullopt;
    r.blanks();
    if (r.literal('a') && r.literal('t')) {
        r.blanks();
        if (const auto minute = r.clock())
            return ThreadDate{day, *minute};
    }
    return ThreadDate{day, -1};
}

// The text of a kept body (HTML as the page gave it): tags become spaces, entities characters.
std::string PlainText(std::string_view html)
{
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char ch = html[i];
        if (ch == '<') {
            const auto close = html.find('>', i);
            if (close == std::string_view::npos)
                break;
            out += ' ';
            i = close;
            continue;
        }
        if (ch == '&') {
            const auto semi = html.find(';', i);
            if (semi != std::string_view::npos && semi - i <= 10) {
                const std::string_view name = html.substr(i + 1, semi - i - 1);
                char32_t cp = 0;
                if (name == "amp")
                    cp = '&';
                else if (name == "lt")
                    cp = '<';
                else if (name == "gt")
                    cp = '>';
                else if (name == "quot")
                    cp = '"';
                else if (name == "apos")
                    cp = '\'';
                else if (name == "nbsp")
                    cp = ' ';
                else if (name == "hellip")
                    cp = 0x2026;
                else if (name == "raquo")
                    cp = 0xBB;
                else if (name == "laquo")
                    cp = 0xAB;
                else if (name.size() > 1 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    for (char digit : name.substr(hex ? 2 : 1)) {
                        const int v = std::isdigit(static_cast<unsigned char>(digit)) ? digit - '0'
                                      : hex && std::isxdigit(static_cast<unsigned char>(digit))
                                          ? std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10
                                          : -1;
                        if (v < 0 || cp > 0x10FFFF) {
                            cp = 0;
                            break;
                        }
                        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
                    }
                    if (cp < 0x20 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                        cp = 0; // no control character may reach the index: the break is one
                }
                if (cp != 0) {
                    std::u16string unit;
                    if (cp >= 0x10000) {
                        unit += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                        unit += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                    } else {
                        unit += static_cast<char16_t>(cp);
                    }
                    out += core::Utf16ToUtf8(unit);
                    i = semi;
                    continue;
                }
            }
        }
        out += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
    }
    return out;
}

// Control characters become spaces: only the break between messages is one.
std::string Indexed(std::string_view text)
{
    std::string out(text);
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20)
            ch = ' ';
    return out;
}

void Append(std::string& to, std::string_view text)
{
    if (!to.empty())
        to += kBreak;
    to += Indexed(text);
}

constexpr int kTieBits = 24;

} // namespace

std::string LabelToken(std::string_view name)
{
    // A control character and the name's bytes in hex: one token that nothing typed can be, for
    // a name of any characters. Without case in ASCII only, as the label lookups in SQL (and the
    // service's) are, whatever the locale.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\x1fl";
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

std::string Store::labelTerms(std::string_view threadId)
{
    // The labels its row names and every label list it is a member of.
    std::set<std::string> tokens;
    {
        Query q(*db_, "SELECT labels FROM threads WHERE id = ?1");
        q.with(threadId);
        if (q.next()) {
            const std::string labels = q.text(0);
            for (std::size_t from = 0; from < labels.size();) {
                const auto end = std::min(labels.find('\x1f', from), labels.size());
                if (end > from)
                    tokens.insert(LabelToken(std::string_view(labels).substr(from, end - from)));
                from = end + 1;
            }
        }
    }
    {
        Query q(*db_, "SELECT l.name FROM members m JOIN lists l ON l.id = m.list_id WHERE m.thread_id = ?1 AND "
                      "l.kind = 1");
        q.with(threadId);
        while (q.next())
            tokens.insert(LabelToken(q.text(0)));
    }
    std::string out;
    for (const std::string& token : tokens)
        out += (out.empty() ? "" : " ") + token;
    return out;
}

void Store::indexLabels(std::string_view threadId)
{
    std::optional<std::int64_t> key;
    {
        // A row still owed is made whole later; a thread without one has nothing to change.
        Query q(*db_, "SELECT key FROM search_keys WHERE thread_id = ?1 AND NOT EXISTS (SELECT 1 FROM search_stale "
                      "WHERE thread_id = ?1)");
        q.with(threadId);
        if (q.next())
            key = q.integer(0);
    }
    if (!key)
        return;
    const std::string terms = labelTerms(threadId);
    {
        Query q(*db_, "SELECT labels FROM search_text WHERE rowid = ?1");
        q.with(*key);
        if (q.next() && q.text(0) == terms)
            return;
    }
    Query(*db_, "UPDATE search_text SET labels = ?2 WHERE rowid = ?1").with(*key, terms).run();
}

void Store::indexThread(std::string_view threadId)
{
    Query(*db_, "DELETE FROM search_stale WHERE thread_id = ?1").with(threadId).run();
    std::string subject;
    std::string sender;
    std::string recipients;
    std::string filenames;
    std::string body;
    std::string rowDate;
    std::int64_t seenAt = 0;
    {
        Query q(*db_, "SELECT sender, subject, snippet, date, seen_at FROM threads WHERE id = ?1");
        q.with(threadId);
        if (!q.next()) {
            Query(*db_, "DELETE FROM search_keys WHERE thread_id = ?1").with(threadId).run();
            return;
        }
        // A row's texts keep the page's entities ("&hellip;"): read as the characters they stand for.
        sender = Indexed(q.text(0));
        subject = Indexed(PlainText(q.text(1)));
        body = Indexed(PlainText(q.text(2)));
        rowDate = q.text(3);
        seenAt = q.integer(4);
    }
    std::optional<ThreadDate> cardDate; // the newest card's
    {
        Query q(*db_,
                "SELECT m.message_id, m.from_name, m.from_address, m.to_list, m.cc, m.subject, m.snippet, m.date, "
                "(SELECT group_concat(chunk, '') FROM (SELECT chunk FROM bodies b WHERE b.thread_id = m.thread_id "
                "AND b.message_id = m.message_id ORDER BY b.place)) FROM messages m WHERE m.thread_id = ?1 "
                "ORDER BY m.place");
        q.with(threadId);
        bool carded = false;
        while (q.next()) {
            // A kept conversation's cards say everything its row does, and more exactly: the row's
            // sender line ("me, Ann (3)") and its snippet count only for a thread never opened.
            if (!carded) {
                carded = true;
                sender.clear();
                subject.clear();
                body.clear();
            }
            Append(sender, q.text(1) + " " + q.text(2));
            Append(recipients, q.text(3) + " " + q.text(4));
            Append(subject, q.text(5));
            // A card the page left collapsed shows its snippet when no body was kept.
            Append(body, q.isNull(8) ? q.text(6) : PlainText(q.text(8)));
            if (const auto card = CardDate(q.text(7))) {
                const auto later = [](const ThreadDate& a, const ThreadDate& b) {
                    return *a.day > *b.day || (*a.day == *b.day && a.minute > b.minute);
                };
                if (!cardDate || later(*card, *cardDate))
                    cardDate = card;
            }
        }
    }
    {
        Query q(*db_, "SELECT name FROM attachments WHERE thread_id = ?1 ORDER BY card, place");
        q.with(threadId);
        while (q.next())
            Append(filenames, q.text(0));
    }
    // The thread's place. Rows give the service's order only as far as their dates show it: a
    // time for today's mail, a day for older mail. Threads of one day are kept in the order the
    // listings first showed them (the tie, from a count that goes down with each thread placed);
    // a card's exact time would place a thread among them by another rule, so it serves only a
    // thread whose row date cannot be read. A date that cannot be read at all sorts last.
    const std::int64_t listedDay = seenAt / 86400000;
    std::optional<ThreadDate> date = RowDate(rowDate, listedDay);
    std::int64_t minutes = 0;
    if (date && !date->day) {
        // Today in the reader's zone, which is at most a day ahead of UTC's: above every day shown.
        minutes = (listedDay + 1) * 1440 + date->minute;
    } else {
        if (!date)
            date = cardDate;
        if (date)
            minutes = *date->day * 1440 + (date->minute >= 0 ? date->minute : 1439);
    }

    std::optional<std::int64_t> oldKey;
    {
        Query q(*db_, "SELECT key FROM search_keys WHERE thread_id = ?1");
        q.with(threadId);
        if (q.next())
            oldKey = q.integer(0);
    }
    std::int64_t key = 0;
    if (oldKey && (*oldKey >> kTieBits) == minutes) {
        key = *oldKey;
    } else {
        std::int64_t tie = 0;
        {
            Query q(*db_, "UPDATE search_meta SET tie = (tie + 16777215) % 16777216 WHERE id = 1 RETURNING tie");
            tie = q.next() ? q.integer(0) : 0;
        }
        key = (minutes << kTieBits) | tie;
        // After 2^24 threads placed the count comes round: the next free tie below.
        for (;;) {
            Query q(*db_, "SELECT 1 FROM search_keys WHERE key = ?1");
            q.with(key);
            if (!q.next())
                break;
            key = (minutes << kTieBits) | (((key & 0xFFFFFF) + 0xFFFFFF) & 0xFFFFFF);
        }
    }
    if (oldKey) {
        Query(*db_, "DELETE FROM search_text WHERE rowid = ?1").with(*oldKey).run();
        Query(*db_, "UPDATE search_keys SET key = ?2, day = ?3 WHERE thread_id = ?1")
            .with(threadId, key, date ? date->day : std::nullopt)
            .run();
    } else {
        Query(*db_, "INSERT INTO search_keys(key, thread_id, day) VALUES (?1, ?2, ?3)")
            .with(key, threadId, date ? date->day : std::nullopt)
            .run();
    }
    Query(*db_, "INSERT INTO search_text(rowid, subject, sender, recipients, filenames, body, labels) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .with(key, subject, sender, recipients, filenames, body, labelTerms(threadId))
        .run();
}

void Store::keepPageOrder(const std::vector<const protocol::ThreadRow*>& rows, const std::vector<std::string>& unkeyed)
{
    // In page order, as writeRow found them.
    std::size_t nextUnkeyed = 0;
    bool hasAbove = false;
    std::int64_t above = 0; // the key of the page's row before
    for (const auto* row : rows) {
        if (nextUnkeyed < unkeyed.size() && unkeyed[nextUnkeyed] == row->ThreadId) {
            ++nextUnkeyed;
            hasAbove = false;
            continue;
        }
        std::optional<std::int64_t> key;
        {
            Query q(*db_, "SELECT key FROM search_keys WHERE thread_id = ?1");
            q.with(row->ThreadId);
            if (q.next())
                key = q.integer(0);
        }
        if (key && hasAbove && (*key >> kTieBits) == (above >> kTieBits) && *key > above) {
            // Listed below the row before, of the same date: the first free tie below it.
            std::int64_t moved = above;
            for (;;) {
                moved = (above >> kTieBits << kTieBits) | (((moved & 0xFFFFFF) + 0xFFFFFF) & 0xFFFFFF);
                Query q(*db_, "SELECT 1 FROM search_keys WHERE key = ?1");
                q.with(moved);
                if (!q.next())
                    break;
            }
            Query(*db_, "INSERT INTO search_text(rowid, subject, sender, recipients, filenames, body, labels) "
                        "SELECT ?2, subject, sender, recipients, filenames, body, labels FROM search_text WHERE "
                        "rowid = ?1")
                .with(*key, moved)
                .run();
            Query(*db_, "DELETE FROM search_text WHERE rowid = ?1").with(*key).run();
            Query(*db_, "UPDATE search_keys SET key = ?2 WHERE key = ?1").with(*key, moved).run();
            key = moved;
        }
        hasAbove = key.has_value();
        above = key.value_or(0);
    }
}

void Store::readOwed()
{
    owed_.clear();
    // In All Mail's order where it was listed (threads of one day keep it), then the inbox's.
    Query q(*db_, "SELECT s.thread_id FROM search_stale s LEFT JOIN members m ON m.thread_id = s.thread_id AND "
                  "m.list_id = (SELECT id FROM lists WHERE kind = 0 AND name = 'all') "
                  "LEFT JOIN members i ON i.thread_id = s.thread_id AND "
                  "i.list_id = (SELECT id FROM lists WHERE kind = 0 AND name = 'inbox') "
                  "ORDER BY m.generation DESC NULLS LAST, m.place, i.generation DESC NULLS LAST, i.place, s.thread_id");
    while (q.next())
        owed_.push_back(Owed{q.text(0), true});
    owedAbove_.clear();
    owedRead_ = true;
}

void Store::indexStale()
{
    while (indexStaleSome(std::numeric_limits<std::size_t>::max())) {
    }
}

bool Store::indexStaleSome(std::size_t most)
{
    if (readOnly_)
        return false;
    if (!owedRead_)
        readOwed();
    if (owed_.empty() || most == 0)
        return !owed_.empty();
    std::size_t taken = 0;
    try {
        Transaction t(*db_);
        // Each run of one page's threads is ordered as the page listed them, as writePage does.
        std::vector<protocol::ThreadRow> run;
        const auto order = [&] {
            std::vector<const protocol::ThreadRow*> rows;
            for (const auto& row : run)
                rows.push_back(&row);
            keepPageOrder(rows);
            run.clear();
        };
        if (!owed_.front().pageStart && !owedAbove_.empty())
            run.emplace_back().ThreadId = owedAbove_;
        for (; taken < most && taken < owed_.size(); ++taken) {
            const Owed& next = owed_[taken];
            if (next.pageStart)
                order();
            // A write since may have made its row already (indexThread takes it out of search_stale).
            Query q(*db_, "SELECT 1 FROM search_stale WHERE thread_id = ?1");
            q.with(next.threadId);
            if (q.next())
                indexThread(next.threadId);
            run.emplace_back().ThreadId = next.threadId;
        }
        order();
        t.commit();
    } catch (const StoreError&) {
        owedRead_ = false; // read again from the file: nothing of this transaction is kept
        throw;
    }
    owedAbove_ = owed_[taken - 1].threadId;
    owed_.erase(owed_.begin(), owed_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!owed_.empty())
        return true;
    // Owed threads the list did not hold (there should be none): read them again.
    if (indexOwed()) {
        readOwed();
        return !owed_.empty();
    }
    return false;
}

bool Store::indexOwed()
{
    Query q(*db_, "SELECT EXISTS (SELECT 1 FROM search_stale)");
    return q.next() && q.integer(0) != 0;
}

namespace {

// The rows of a search statement, newest first.
std::vector<protocol::ThreadRow> FoundRows(Db& db, const SearchStatement& statement)
{
    std::vector<protocol::ThreadRow> rows;
    Query q(db, statement.sql);
    for (std::size_t i = 0; i < statement.binds.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        std::visit([&](const auto& value) { q.bind(at, value); }, statement.binds[i]);
    }
    while (q.next())
        rows.push_back(ThreadRowOf(q));
    return rows;
}

} // namespace

StoredSearch Store::search(std::string_view text, std::int64_t offset, std::int64_t limit, int minutesWest)
{
    StoredSearch out;
    const search::SearchParse parsed = search::parseSearch(text);
    if (!parsed.query) {
        out.refusal = search::searchRefusal(parsed.problem);
        return out;
    }
    // A thread whose search row is still owed would be missed: those are made first.
    indexStale();
    {
        Query q(*db_, "SELECT count(*), (SELECT total FROM lists WHERE kind = 0 AND name = 'all') FROM search_keys");
        if (q.next()) {
            out.held = q.integer(0);
            out.total = q.optInteger(1);
        }
    }
    // Past what is held nothing more is found: bounded so that no count overflows.
    limit = std::clamp<std::int64_t>(limit, 0, out.held + 1);
    offset = std::clamp<std::int64_t>(offset, 0, out.held + 1);
    // A store read beside the program may hold rows still owed their label terms (made again by
    // version 5): its labels are looked up as before the index held them.
    SearchStatement statement =
        searchStatement(*parsed.query, minutesWest, offset, limit + 1, !(readOnly_ && indexOwed()));
    // A window of the newest threads, eight times wider each time it holds too few finds; at last
    // every thread.
    std::optional<std::vector<protocol::ThreadRow>> found;
    for (std::int64_t reach = (offset + limit + 1) * 8; statement.window != 0 && !found; reach *= 8) {
        Query edge(*db_, "SELECT key FROM search_keys ORDER BY key DESC LIMIT 1 OFFSET ?1");
        edge.with(reach);
        if (!edge.next())
            break;
        statement.binds[statement.window - 1] = edge.integer(0);
        if (auto rows = FoundRows(*db_, statement); static_cast<std::int64_t>(rows.size()) > limit)
            found = std::move(rows);
        else
            statement.binds[statement.window - 1] = std::numeric_limits<std::int64_t>::min();
    }
    out.rows = found ? std::move(*found) : FoundRows(*db_, statement);
    if (static_cast<std::int64_t>(out.rows.size()) > limit) {
        out.rows.resize(static_cast<std::size_t>(limit));
        out.more = true;
    }
    return out;
}

} // namespace tarnbox::store
