#include "SearchSql.h"
#include "ThreadRows.h"
#include "search/FullText.h"

#include <algorithm>
#include <limits>

namespace tarnbox::store {

using search::SearchClause;
using search::SearchQuery;
using search::SearchTerm;

namespace {

// A folder's membership as the listings showed it; the names are fixed, never typed.
// The list's id is found once per statement, each thread then looked up by its key.
std::string inFolder(const char* name)
{
    return std::string("EXISTS (SELECT 1 FROM members m WHERE m.list_id = (SELECT id FROM lists WHERE kind = 0 AND "
                       "name = '") +
           name + "') AND m.thread_id = s.thread_id)";
}

// Neither in Spam nor in Trash: what the service searches when no in: term says where. (Looked up
// from the thread's row here, by the key there: each the faster plan for its walk, as measured.)
std::string live()
{
    return "NOT EXISTS (SELECT 1 FROM members m JOIN lists l ON l.id = m.list_id WHERE m.thread_id = t.id AND "
           "l.kind = 0 AND l.name IN ('spam', 'trash'))";
}

std::string join(const std::vector<std::string>& parts, const char* between)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : between) + p;
    return out;
}

// Terms the index answers: text, and labels, which are terms of their threads' rows.
bool allText(const SearchClause& clause, bool labels)
{
    return std::all_of(clause.anyOf.begin(), clause.anyOf.end(), [labels](const SearchTerm& t) {
        return t.isText() || (labels && t.kind == SearchTerm::Kind::Label);
    });
}

class Builder
{
public:
    Builder(int minutesWest, SearchStatement& out) : minutesWest_(minutesWest), out_(out) {}

    std::string bind(std::variant<std::int64_t, std::string> value)
    {
        out_.binds.push_back(std::move(value));
        return "?" + std::to_string(out_.binds.size());
    }

    // The thread's day: the one its newest card or row shows, or for a row that showed only a
    // time, the day it was listed on in the reader's zone.
    std::string day()
    {
        if (dayBind_.empty())
            dayBind_ = bind(std::int64_t{minutesWest_} * 60);
        return "COALESCE(s.day, (t.seen_at / 1000 - " + dayBind_ + ") / 86400)";
    }

    std::string term(const SearchTerm& t)
    {
        using K = SearchTerm::Kind;
        switch (t.kind) {
        case K::Label: {
            // A label's listing, or the labels a row of any listing gave the thread.
            const std::string name = bind(t.text);
            return "(EXISTS (SELECT 1 FROM members m WHERE m.list_id IN (SELECT id FROM lists WHERE kind = 1 AND "
                   "name = " +
                   name +
                   " COLLATE NOCASE) AND m.thread_id = s.thread_id) OR instr(char(31) || lower(t.labels) || "
                   "char(31), char(31) || lower(" +
                   name + ") || char(31)) > 0)";
        }
        case K::In:
            if (t.text == "inbox")
                return "(" + inFolder("inbox") + " AND " + live() + ")";
            if (t.text == "sent")
                return "(" + inFolder("sent") + " AND " + live() + ")";
            if (t.text == "drafts")
                return "(" + inFolder("drafts") + " AND NOT " + inFolder("trash") + ")";
            if (t.text == "spam")
                return "(" + inFolder("spam") + " AND NOT " + inFolder("trash") + ")";
            if (t.text == "trash")
                return inFolder("trash");
            return "1";
        case K::Is:
            return t.text == "starred" ? "t.starred = 1" : t.text == "read" ? "t.unread = 0" : "t.unread = 1";
        case K::Has:
            return "(t.attachments = 1 OR EXISTS (SELECT 1 FROM attachments a WHERE a.thread_id = t.id))";
        case K::Before:
            return day() + " < " + bind(t.day);
        case K::After:
            return day() + " >= " + bind(t.day);
        default:
            // The term's threads within the window: a common word is not gathered whole for a page.
            return "s.key IN (SELECT rowid FROM search_text WHERE search_text MATCH " +
                   bind(matchExpression({t}, false)) + " AND rowid >= " + window() + ")";
        }
    }

    std::string window()
    {
        if (out_.window == 0) {
            bind(std::numeric_limits<std::int64_t>::min());
            out_.window = out_.binds.size();
        }
        return "?" + std::to_string(out_.window);
    }

    // The walk's bound for a day: the key holds the thread's minutes in its high bits. Loose by a
    // day or two, as a row that shows only a time is placed a day ahead of UTC's; the day's own
    // condition decides.
    std::string keyBound(const SearchTerm& t, const std::string& key)
    {
        const std::int64_t minutes = (t.day + (t.kind == SearchTerm::Kind::Before ? 2 : -1)) * 1440;
        return key + (t.kind == SearchTerm::Kind::Before ? " < " : " >= ") + bind(minutes << 24);
    }

private:
    int minutesWest_;
    SearchStatement& out_;
    std::string dayBind_;
};

} // namespace

std::string matchExpression(const std::vector<SearchTerm>& terms, bool any)
{
    std::vector<std::string> parts;
    for (const SearchTerm& term : terms)
        parts.push_back(term.kind == SearchTerm::Kind::Label
                            ? "labels : " + search::FullTextString(LabelToken(term.text))
                            : search::FullTextColumn(term.kind) + search::FullTextString(term.text));
    const std::string joined = join(parts, any ? " OR " : " AND ");
    return parts.size() > 1 ? "(" + joined + ")" : joined;
}

SearchStatement searchStatement(const SearchQuery& query, int minutesWest, std::int64_t offset, std::int64_t limit,
                                bool labelsIndexed)
{
    SearchStatement out;
    Builder b(minutesWest, out);
    std::vector<std::string> wanted;   // text clauses every thread found matches
    std::vector<std::string> unwanted; // text clauses no thread found matches
    bool scoped = false;               // a positive in: term chose the folders
    for (const SearchClause& clause : query.clauses) {
        scoped = scoped || (!clause.negated && std::any_of(clause.anyOf.begin(), clause.anyOf.end(), [](const auto& t) {
                     return t.kind == SearchTerm::Kind::In;
                 }));
        if (allText(clause, labelsIndexed))
            (clause.negated ? unwanted : wanted).push_back(matchExpression(clause.anyOf, true));
    }
    out.driven = !wanted.empty();
    if (out.driven) {
        std::string expression = "(" + join(wanted, ") AND (") + ")";
        for (const std::string& u : unwanted)
            expression += " NOT (" + u + ")";
        b.bind(expression);
    }
    std::vector<std::string> parts;
    for (const SearchClause& clause : query.clauses) {
        if (out.driven && allText(clause, labelsIndexed))
            continue;
        std::vector<std::string> any;
        for (const SearchTerm& t : clause.anyOf)
            any.push_back(b.term(t));
        parts.push_back((clause.negated ? "NOT (" : "(") + join(any, " OR ") + ")");
        const SearchTerm& only = clause.anyOf.front();
        if (!clause.negated && clause.anyOf.size() == 1 &&
            (only.kind == SearchTerm::Kind::Before || only.kind == SearchTerm::Kind::After))
            parts.push_back(b.keyBound(only, out.driven ? "search_text.rowid" : "s.key"));
    }
    if (!scoped)
        parts.insert(parts.begin(), live());
    if (out.window != 0)
        parts.push_back("s.key >= ?" + std::to_string(out.window));
    const std::string condition = parts.empty() ? "1" : join(parts, " AND ");
    const std::string page =
        " LIMIT " + b.bind(std::max<std::int64_t>(limit, 0)) + " OFFSET " + b.bind(std::max<std::int64_t>(offset, 0));
    if (out.driven) {
        // The index's rowid is the thread's place newest first: the walk stops once the page is full.
        out.sql = std::string("SELECT ") + kThreadRowColumns +
                  " FROM search_text JOIN search_keys s ON s.key = search_text.rowid JOIN threads t ON t.id = "
                  "s.thread_id WHERE search_text MATCH ?1 AND " +
                  condition + " ORDER BY search_text.rowid DESC" + page;
    } else {
        out.sql = std::string("SELECT ") + kThreadRowColumns +
                  " FROM search_keys s JOIN threads t ON t.id = s.thread_id WHERE " + condition +
                  " ORDER BY s.key DESC" + page;
    }
    return out;
}

} // namespace tarnbox::store
