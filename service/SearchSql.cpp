/*
 * Turns a parsed search into one full-text expression for the thread index and an SQL condition
 * for what is left. searchSql sorts the clauses: those the index can answer go into the
 * expression, the others become conditions that Builder writes over the threads row. The index
 * leads only if at least one such clause is positive. Values join the caller's bind list as the
 * text is written, so parameter numbers follow call order.
 */
#include "service/SearchSql.h"
#include "search/FullText.h"

#include "service/SearchIndex.h"

#include <algorithm>

namespace tarnbox::service {

namespace {

// The default scope: searchSql adds it unless a positive in: term chooses the folders, which keeps
// spam and trash out of plain searches.
constexpr const char* kLive = "t.in_spam=0 AND t.in_trash=0";

std::string join(const std::vector<std::string>& parts, const char* between)
{
    std::string out;
    for (const std::string& p : parts) {
        out += (out.empty() ? "" : between) + p;
    }
    return out;
}

class Builder
{
public:
    Builder(int minutesWest, std::vector<std::string>& binds) : minutesWest_(minutesWest), binds_(binds) {}

    // Counted after the push, plus one for the account in ?1: with an empty list the first value
    // becomes "?2".
    std::string bind(std::string value)
    {
        binds_.push_back(std::move(value));
        return "?" + std::to_string(binds_.size() + 1);
    }

    // The first second of the term's day in the reader's zone, bound.
    std::string dayStart(const SearchTerm& term)
    {
        // Zones west of UTC start their day later: day 1 at 480 minutes west gives 86400 + 28800 =
        // 115200. It is bound as a string, so the cast makes it a number before it is compared or
        // multiplied.
        const std::int64_t start = term.day * 86400 + static_cast<std::int64_t>(minutesWest_) * 60;
        return "CAST(" + bind(std::to_string(start)) + " AS INTEGER)";
    }

    // The term as a condition on the whole thread.
    std::string threadTerm(const SearchTerm& term)
    {
        using K = SearchTerm::Kind;
        switch (term.kind) {
        case K::Label:
            return "EXISTS(SELECT 1 FROM thread_labels tl JOIN labels l ON l.id=tl.label_id WHERE tl.thread_id=t.id "
                   "AND l.name=" +
                   bind(term.text) + " COLLATE NOCASE)";
        case K::In:
            return inFolder(term.text);
        case K::Is:
            return term.text == "starred" ? "t.n_starred>0" : term.text == "read" ? "t.n_unread=0" : "t.n_unread>0";
        case K::Has:
            return "EXISTS(SELECT 1 FROM messages x JOIN attachments a ON a.message_id=x.id WHERE x.thread_id=t.id)";
        // The thread's date, as its listing shows it: its newest message's.
        case K::Before:
            return "t.last_date<" + dayStart(term);
        case K::After:
            return "t.last_date>=" + dayStart(term);
        // Text terms: the index's rowids are thread keys, so the key is computed here with the
        // same SQL that made them.
        default:
            return std::string(kThreadKeySql) + " IN (SELECT rowid FROM thread_search WHERE thread_search MATCH " +
                   bind(matchExpression({term}, false)) + ")";
        }
    }

private:
    static std::string inFolder(const std::string& name)
    {
        if (name == "inbox") {
            return std::string("(t.in_inbox=1 AND ") + kLive + ")";
        }
        if (name == "sent") {
            return std::string("(") + kLive + " AND t.n_sent>0)";
        }
        if (name == "drafts") {
            return "(t.in_trash=0 AND t.n_draft>0)";
        }
        if (name == "spam") {
            return "(t.in_spam=1 AND t.in_trash=0)";
        }
        if (name == "trash") {
            return "t.in_trash=1";
        }
        // An unknown name limits nothing, yet as a positive term it still makes searchSql leave
        // out kLive.
        return "1";
    }

    int minutesWest_;
    std::vector<std::string>& binds_;
};

// Whether the index answers the term itself: text, and the thread's facts it holds as terms.
bool indexed(const SearchTerm& t, const LabelIds* labels)
{
    using K = SearchTerm::Kind;
    // is:read stays out because the index marks only unread threads, and a missing token is no
    // term to search for.
    return t.isText() || t.kind == K::Has || (t.kind == K::Is && t.text != "read") ||
           (t.kind == K::Label && labels != nullptr);
}

// One term outside the index keeps the whole clause out: its terms are alternatives, and splitting
// them between expression and condition would require both.
bool allText(const SearchClause& clause, const LabelIds* labels)
{
    return std::all_of(clause.anyOf.begin(), clause.anyOf.end(),
                       [labels](const SearchTerm& t) { return indexed(t, labels); });
}

// One term as the index's expression.
std::string termExpression(const SearchTerm& term, const LabelIds* labels)
{
    using K = SearchTerm::Kind;
    if (term.kind == K::Has) {
        return std::string("filenames : ") + search::FullTextString(kAttachedToken);
    }
    if (term.kind == K::Is && term.text != "read") {
        return std::string("filenames : ") +
               search::FullTextString(term.text == "starred" ? kStarredToken : kUnreadToken);
    }
    if (term.kind == K::Label && labels != nullptr) {
        // Label ids start at 1, so "0" names no label: a name that no label has finds nothing.
        std::vector<std::string> any;
        for (const std::int64_t id : (*labels)(term.text)) {
            any.push_back("filenames : " + search::FullTextString(kLabelTokenPrefix + std::to_string(id)));
        }
        if (any.empty()) {
            any.push_back("filenames : " + search::FullTextString(std::string(kLabelTokenPrefix) + "0"));
        }
        // The parentheses hold the alternatives together when the caller joins this with AND.
        return any.size() > 1 ? "(" + join(any, " OR ") + ")" : any.front();
    }
    return search::FullTextColumn(term.kind) + search::FullTextString(term.text);
}

} // namespace

std::string matchExpression(const std::vector<SearchTerm>& terms, bool any, const LabelIds* labels)
{
    std::vector<std::string> parts;
    for (const SearchTerm& term : terms) {
        parts.push_back(termExpression(term, labels));
    }
    const std::string joined = join(parts, any ? " OR " : " AND ");
    return parts.size() > 1 ? "(" + joined + ")" : joined;
}

// Mirrors searchSql's choice of clauses, so the two must change together. noLabels is never
// called, as allText only checks that a resolver is given. A word with a before: term counts 1; a
// lone negated word also counts 1, since nothing positive leads.
std::size_t conditionTerms(const SearchQuery& query)
{
    static const LabelIds noLabels = [](const std::string&) { return std::vector<std::int64_t>{}; };
    const bool driving = std::any_of(query.clauses.begin(), query.clauses.end(),
                                     [](const SearchClause& c) { return !c.negated && allText(c, &noLabels); });
    std::size_t terms = 0;
    for (const SearchClause& clause : query.clauses) {
        terms += driving && allText(clause, &noLabels) ? 0 : clause.anyOf.size();
    }
    return terms;
}

SearchSql searchSql(const SearchQuery& query, int minutesWest, std::vector<std::string>& binds, bool driving,
                    const LabelIds* labels)
{
    Builder b(minutesWest, binds);
    std::vector<std::string> wanted;   // text clauses every thread found matches
    std::vector<std::string> unwanted; // text terms no thread found matches
    bool scoped = false;               // a positive in: term chose the folders
    for (const SearchClause& clause : query.clauses) {
        scoped = scoped || (!clause.negated && std::any_of(clause.anyOf.begin(), clause.anyOf.end(), [](const auto& t) {
                     return t.kind == SearchTerm::Kind::In;
                 }));
        if (driving && allText(clause, labels)) {
            (clause.negated ? unwanted : wanted).push_back(matchExpression(clause.anyOf, true, labels));
        }
    }
    // Full-text NOT needs an expression on its left, so negated clauses alone cannot lead; the
    // loop below then writes them as conditions.
    driving = driving && !wanted.empty();
    std::vector<std::string> parts;
    if (!scoped) {
        parts.push_back(kLive);
    }
    SearchSql out;
    if (driving) {
        // Clauses a and b with c negated give "(a) AND (b) NOT (c)". NOT binds tighter than AND,
        // which finds the same threads.
        std::string expression = "(" + join(wanted, ") AND (") + ")";
        for (const std::string& u : unwanted) {
            expression += " NOT (" + u + ")";
        }
        out.match = b.bind(expression);
    }
    for (const SearchClause& clause : query.clauses) {
        if (driving && allText(clause, labels)) {
            continue;
        }
        std::vector<std::string> any;
        for (const SearchTerm& t : clause.anyOf) {
            // Only a date standing alone can bound the walk; negated or among alternatives it must
            // stay a thread condition. Ids fill the key below 2097152, so for a day starting at
            // 100 the bound is 209715200, and a thread dated 99 with id 5 has key 207618053, just
            // outside after:.
            if (driving && !clause.negated && clause.anyOf.size() == 1 &&
                (t.kind == SearchTerm::Kind::After || t.kind == SearchTerm::Kind::Before)) {
                // The walk of the index starts or ends at the day: the key's date part is the bound.
                any.push_back(std::string("s.rowid") + (t.kind == SearchTerm::Kind::After ? ">=" : "<") +
                              b.dayStart(t) + "*2097152");
            } else {
                any.push_back(b.threadTerm(t));
            }
        }
        parts.push_back((clause.negated ? "NOT (" : "(") + join(any, " OR ") + ")");
    }
    out.condition = parts.empty() ? "1" : join(parts, " AND ");
    return out;
}

} // namespace tarnbox::service
