// Search queries are outside input: any bytes are either refused with a reason, or become SQL
// that SQLite prepares and runs without error, with no quote of any kind in it (every typed value
// is bound); every full-text expression bound holds typed text only inside its quoted strings,
// each one a term as parsed; and a walk led by the thread index finds as many threads as a walk
// through the threads that tests each text term on its own.

#include "search/SearchQuery.h"
#include "service/Db.h"
#include "service/SearchIndex.h"
#include "service/SearchSql.h"
#include "service/Store.h"

#include <sqlite3.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarnbox::service;

Connection& database()
{
    static Connection* conn = [] {
        auto* c = new Connection(":memory:");
        Store::createSchema(*c);
        c->exec("INSERT INTO accounts(id, name, display_name, pwhash, created) VALUES(1, 'demo', 'Demo', 'x', 0);"
                "INSERT INTO threads(id, account_id, subject, last_date, in_inbox) VALUES(1, 1, 'Lunch', 0, 1);"
                "INSERT INTO threads(id, account_id, subject, last_date, in_inbox) VALUES(2, 1, 'Notes', 86400, 0);"
                "INSERT INTO messages(thread_id, msg_key, from_name, from_addr, to_line, cc_line, bcc_line, reply_to, "
                "subject, body, is_html, date, unread, starred, is_sent, is_draft) VALUES(1, '<k>', 'Ann', "
                "'ann@example.com', 'me@example.com', '', '', '', 'Lunch', 'At noon?', 0, 0, 1, 0, 0, 0), "
                "(2, '<l>', 'Me', 'me@example.com', 'ann@example.com', 'bob@example.org', '', '', 'Notes', "
                "'lunch plans, a b c', 0, 86400, 0, 1, 1, 0), (2, '<m>', 'Bob', 'bob@example.org', "
                "'me@example.com', '', '', '', 'Re: Notes', 'noon works', 0, 3600, 1, 0, 0, 0);"
                "INSERT INTO attachments(message_id, filename, content_type, data) VALUES(3, 'plan.pdf', 'x', '');"
                "INSERT INTO labels(id, account_id, name) VALUES(1, 1, 'Work'), (2, 1, 'work'), (3, 1, 'lists');"
                "INSERT INTO thread_labels(thread_id, label_id) VALUES(2, 1), (1, 3);");
        return c;
    }();
    return *conn;
}

// Aborts unless the expression is the index's syntax around quoted strings ("..." with quotes
// doubled), each of which is one of the texts typed or one of the index's own terms (an
// attachment, the star, unread mail, a label id).
void checkExpression(const std::string& expression, const std::set<std::string>& typed)
{
    static const std::set<std::string> words = {"AND", "OR", "NOT", "sender", "recipients", "subject", "filenames"};
    for (std::size_t i = 0; i < expression.size();) {
        const char ch = expression[i];
        if (ch == ' ' || ch == '(' || ch == ')' || ch == ':') {
            ++i;
        } else if (ch == '"') {
            std::string text;
            for (++i;; ++i) {
                if (i >= expression.size()) {
                    std::abort(); // an unclosed string
                }
                if (expression[i] == '"') {
                    if (i + 1 < expression.size() && expression[i + 1] == '"') {
                        text += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += expression[i];
            }
            if (!typed.count(text) && text != kAttachedToken && text != kStarredToken && text != kUnreadToken &&
                text.rfind(kLabelTokenPrefix, 0) != 0) {
                std::abort();
            }
        } else {
            std::size_t end = i;
            while (end < expression.size() && std::isalpha(static_cast<unsigned char>(expression[end]))) {
                ++end;
            }
            if (end == i || !words.count(expression.substr(i, end - i))) {
                std::abort(); // anything else outside a string came from what was typed
            }
            i = end;
        }
    }
}

// The threads the query finds in the small mailbox; aborts on any SQL it makes that SQLite
// refuses, that holds a quote, or that binds an expression beyond the index's syntax.
std::int64_t count(const SearchQuery& query, bool driving)
{
    std::set<std::string> typed;
    for (const SearchClause& clause : query.clauses) {
        for (const SearchTerm& term : clause.anyOf) {
            typed.insert(term.text);
        }
    }
    std::vector<std::string> binds;
    // Led by the index, label: is the index's term for each label of that name.
    const LabelIds labels = [](const std::string& name) {
        Query q(database(), "SELECT id FROM labels WHERE account_id=1 AND name=?1 COLLATE NOCASE");
        q.with(name);
        std::vector<std::int64_t> ids;
        while (q.next()) {
            ids.push_back(q.integer(0));
        }
        return ids;
    };
    const SearchSql search = searchSql(query, 0, binds, driving, driving ? &labels : nullptr);
    const std::string sql =
        search.match.empty()
            ? "SELECT COUNT(*) FROM threads t WHERE t.account_id=?1 AND " + search.condition
            : "SELECT COUNT(*) FROM thread_search s CROSS JOIN threads t ON t.id=(s.rowid & 2097151) WHERE "
              "thread_search MATCH " +
                  search.match + " AND t.account_id=?1 AND " + search.condition;
    if (sql.find_first_of("'\"") != std::string::npos || binds.size() > 80) {
        std::abort();
    }
    for (std::size_t at = sql.find("MATCH ?"); at != std::string::npos; at = sql.find("MATCH ?", at + 1)) {
        const std::size_t n = std::strtoul(sql.c_str() + at + 7, nullptr, 10);
        if (n < 2 || n - 2 >= binds.size()) {
            std::abort();
        }
        checkExpression(binds[n - 2], typed);
    }
    // Prepared apart from the connection's statement cache, which would keep every shape.
    sqlite3* db = database().handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        std::abort();
    }
    sqlite3_bind_int64(stmt, 1, 1);
    for (std::size_t i = 0; i < binds.size(); ++i) {
        sqlite3_bind_text(stmt, static_cast<int>(i) + 2, binds[i].data(), static_cast<int>(binds[i].size()),
                          SQLITE_TRANSIENT);
    }
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        std::abort();
    }
    const std::int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SearchParse parsed = parseSearch(text);
    if (!parsed.query) {
        if (parsed.problem.empty()) {
            std::abort();
        }
        return 0;
    }
    if (count(*parsed.query, true) != count(*parsed.query, false)) {
        std::abort();
    }
    return 0;
}
