#include "service/SearchSql.h"

#include <algorithm>

namespace tarnbox::service {

namespace {

constexpr const char* kLive = "t.in_spam=0 AND t.in_trash=0";

std::string join(const std::vector<std::string>& parts, const char* between)
{
    std::string out;
    for (const std::string& p : parts) {
        out += (out.empty() ? "" : between) + p;
    }
    return out;
}

std::string quotedString(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        out += ch;
        if (ch == '"') {
            out += '"';
        }
    }
    return out + '"';
}

const char* columnFilter(SearchTerm::Kind kind)
{
    switch (kind) {
    case SearchTerm::Kind::From:
        return "sender : ";
    case SearchTerm::Kind::To:
        return "recipients : ";
    case SearchTerm::Kind::Subject:
        return "subject : ";
    case SearchTerm::Kind::Filename:
        return "filenames : ";
    default:
        return "";
    }
}

class Builder
{
public:
    Builder(int minutesWest, std::vector<std::string>& binds) : minutesWest_(minutesWest), binds_(binds) {}

    std::string bind(std::string value)
    {
        binds_.push_back(std::move(value));
        return "?" + std::to_string(binds_.size() + 1);
    }

    // The threads (thread_id of each row) with a message the expression finds within the date
    // bounds. The messages are reached through a narrow index, not their rows with the bodies.
    std::string threadsMatching(const std::string& expression, const std::vector<const SearchTerm*>& dates)
    {
        std::string sql = "SELECT m.thread_id FROM message_search s JOIN messages m INDEXED BY messages_thread_of "
                          "ON m.id=s.rowid WHERE message_search MATCH " +
                          bind(expression);
        for (const SearchTerm* d : dates) {
            sql += " AND " + dateBound(*d, "m");
        }
        return sql;
    }

    // A message of the day or later (after:), or before it (before:).
    std::string dateBound(const SearchTerm& term, const char* alias)
    {
        const std::int64_t start = term.day * 86400 + static_cast<std::int64_t>(minutesWest_) * 60;
        return std::string(alias) + ".date" + (term.kind == SearchTerm::Kind::Before ? "<" : ">=") + "CAST(" +
               bind(std::to_string(start)) + " AS INTEGER)";
    }

    // The term as a condition on the whole thread.
    std::string threadTerm(const SearchTerm& term)
    {
        using K = SearchTerm::Kind;
        auto anyMessage = [](const char* condition) {
            return std::string("EXISTS(SELECT 1 FROM messages x WHERE x.thread_id=t.id AND ") + condition + ")";
        };
        switch (term.kind) {
        case K::Label:
            return "EXISTS(SELECT 1 FROM thread_labels tl JOIN labels l ON l.id=tl.label_id WHERE tl.thread_id=t.id "
                   "AND l.name=" +
                   bind(term.text) + " COLLATE NOCASE)";
        case K::In:
            return inFolder(term.text);
        case K::Is:
            return term.text == "starred" ? anyMessage("x.starred=1")
                                          : (term.text == "read" ? "NOT " : "") + anyMessage("x.unread=1");
        case K::Has:
            return "EXISTS(SELECT 1 FROM messages x JOIN attachments a ON a.message_id=x.id WHERE x.thread_id=t.id)";
        case K::Before:
        case K::After:
            return anyMessage(dateBound(term, "x").c_str());
        default:
            return "t.id IN (" + threadsMatching(matchExpression({term}, false), {}) + ")";
        }
    }

private:
    static std::string inFolder(const std::string& name)
    {
        if (name == "inbox") {
            return std::string("(t.in_inbox=1 AND ") + kLive + ")";
        }
        if (name == "sent") {
            return std::string("(") + kLive +
                   " AND EXISTS(SELECT 1 FROM messages x WHERE x.thread_id=t.id AND "
                   "x.is_sent=1))";
        }
        if (name == "drafts") {
            return "(t.in_trash=0 AND EXISTS(SELECT 1 FROM messages x WHERE x.thread_id=t.id AND x.is_draft=1))";
        }
        if (name == "spam") {
            return "(t.in_spam=1 AND t.in_trash=0)";
        }
        if (name == "trash") {
            return "t.in_trash=1";
        }
        return "1";
    }

    int minutesWest_;
    std::vector<std::string>& binds_;
};

} // namespace

std::string matchExpression(const std::vector<SearchTerm>& terms, bool any)
{
    std::vector<std::string> parts;
    for (const SearchTerm& term : terms) {
        parts.push_back(columnFilter(term.kind) + quotedString(term.text));
    }
    const std::string joined = join(parts, any ? " OR " : " AND ");
    return parts.size() > 1 ? "(" + joined + ")" : joined;
}

namespace {

// The clauses of a query by where they are checked.
struct Split
{
    std::vector<std::string> texts;          // one message must hold them all (full-text expressions)
    std::vector<const SearchTerm*> dates;    // and be dated within these bounds
    std::vector<const SearchClause*> thread; // conditions on the whole thread
    bool scoped = false;                     // a positive in: term chose the folders
};

Split split(const SearchQuery& query)
{
    Split out;
    for (const SearchClause& clause : query.clauses) {
        const auto& terms = clause.anyOf;
        const auto is = [&](auto test) { return std::all_of(terms.begin(), terms.end(), test); };
        if (clause.negated) {
            out.thread.push_back(&clause);
            continue;
        }
        out.scoped = out.scoped || !is([](const SearchTerm& t) { return t.kind != SearchTerm::Kind::In; });
        if (is([](const SearchTerm& t) { return t.isText(); })) {
            out.texts.push_back(matchExpression(terms, true));
        } else if (terms.size() == 1 &&
                   (terms.front().kind == SearchTerm::Kind::Before || terms.front().kind == SearchTerm::Kind::After)) {
            out.dates.push_back(&terms.front());
        } else {
            out.thread.push_back(&clause);
        }
    }
    return out;
}

} // namespace

std::string searchCondition(const SearchQuery& query, int minutesWest, std::vector<std::string>& binds, Hits hits)
{
    Builder b(minutesWest, binds);
    const Split s = split(query);
    std::vector<std::string> parts;
    if (!s.scoped) {
        parts.push_back(kLive);
    }
    for (const SearchClause* clause : s.thread) {
        std::vector<std::string> any;
        for (const SearchTerm& t : clause->anyOf) {
            any.push_back(b.threadTerm(t));
        }
        parts.push_back((clause->negated ? "NOT (" : "(") + join(any, " OR ") + ")");
    }
    if (!s.texts.empty()) {
        if (hits == Hits::Probed) {
            parts.push_back("t.id IN (SELECT thread_id FROM temp.search_hits)");
        } else if (hits == Hits::Unfilled) {
            parts.push_back("t.id IN (" + b.threadsMatching(join(s.texts, " AND "), s.dates) + ")");
        }
    } else if (!s.dates.empty()) {
        std::string sql = "EXISTS(SELECT 1 FROM messages m WHERE m.thread_id=t.id";
        for (const SearchTerm* d : s.dates) {
            sql += " AND " + b.dateBound(*d, "m");
        }
        parts.push_back(sql + ")");
    }
    return parts.empty() ? "1" : join(parts, " AND ");
}

std::optional<std::int64_t> fillSearchHits(Connection& conn, const SearchQuery& query, int minutesWest)
{
    const Split s = split(query);
    if (s.texts.empty()) {
        return std::nullopt;
    }
    conn.exec("CREATE TEMP TABLE IF NOT EXISTS search_hits(thread_id INTEGER PRIMARY KEY)");
    Query(conn, "DELETE FROM temp.search_hits").run();
    // ?1 stands for the account in the conditions; here every account's hits are kept, and the
    // listing picks its own.
    std::vector<std::string> binds;
    Builder b(minutesWest, binds);
    const std::string select = b.threadsMatching(join(s.texts, " AND "), s.dates);
    Query q(conn, "INSERT OR IGNORE INTO temp.search_hits(thread_id) " + select, Reuse::Once);
    for (std::size_t i = 0; i < binds.size(); ++i) {
        q.bind(static_cast<int>(i) + 2, binds[i]);
    }
    return q.run(); // into an emptied table: one row a thread found
}

} // namespace tarnbox::service
