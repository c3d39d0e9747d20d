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

    // The threads with a message the expression finds, also meeting the message condition.
    std::string threadsMatching(const std::string& expression, const std::string& messageCondition)
    {
        return "t.id IN (SELECT m.thread_id FROM messages m WHERE m.id IN (SELECT rowid FROM message_search "
               "WHERE message_search MATCH " +
               bind(expression) + ")" + messageCondition + ")";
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
            return threadsMatching(matchExpression({term}, false), "");
        }
    }

private:
    static std::string inFolder(const std::string& name)
    {
        if (name == "inbox") {
            return std::string("(t.in_inbox=1 AND ") + kLive + ")";
        }
        if (name == "sent") {
            return std::string("(") + kLive + " AND EXISTS(SELECT 1 FROM messages x WHERE x.thread_id=t.id AND "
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

std::string searchCondition(const SearchQuery& query, int minutesWest, std::vector<std::string>& binds)
{
    Builder b(minutesWest, binds);
    std::vector<std::string> parts;
    // What one message must hold by itself: the text clauses and the date bounds.
    std::vector<std::string> texts;
    std::string dates;
    bool scoped = false;
    for (const SearchClause& clause : query.clauses) {
        const auto& terms = clause.anyOf;
        if (clause.negated) {
            parts.push_back("NOT (" + b.threadTerm(terms.front()) + ")");
            continue;
        }
        scoped = scoped || std::any_of(terms.begin(), terms.end(),
                                       [](const SearchTerm& t) { return t.kind == SearchTerm::Kind::In; });
        if (std::all_of(terms.begin(), terms.end(), [](const SearchTerm& t) { return t.isText(); })) {
            texts.push_back(matchExpression(terms, true));
        } else if (terms.size() == 1 &&
                   (terms.front().kind == SearchTerm::Kind::Before || terms.front().kind == SearchTerm::Kind::After)) {
            dates += " AND " + b.dateBound(terms.front(), "m");
        } else {
            std::vector<std::string> any;
            for (const SearchTerm& t : terms) {
                any.push_back(b.threadTerm(t));
            }
            parts.push_back("(" + join(any, " OR ") + ")");
        }
    }
    if (!texts.empty()) {
        parts.push_back(b.threadsMatching(join(texts, " AND "), dates));
    } else if (!dates.empty()) {
        parts.push_back("EXISTS(SELECT 1 FROM messages m WHERE m.thread_id=t.id" + dates + ")");
    }
    if (!scoped) {
        parts.insert(parts.begin(), kLive);
    }
    return parts.empty() ? "1" : join(parts, " AND ");
}

} // namespace tarnbox::service
