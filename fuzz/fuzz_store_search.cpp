// Search queries against the store on this computer: any bytes are either refused with the
// service's sentence, or become one statement with no quote in it but the store's own folder names
// (every typed value is bound), whose full-text expressions hold typed text only inside quoted
// strings, each one a term as parsed; and the store answers it without an error.

#include "search/SearchQuery.h"
#include "store/SearchSql.h"
#include "store/Store.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace tarnbox;

store::Store& kept()
{
    static store::Store* s = [] {
        char folder[] = "/tmp/fuzz-store-search-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            std::abort();
        auto opened = store::OpenStore(folder, {"demo", "mail.localhost"});
        if (!opened.store)
            std::abort();
        store::ListedPage page;
        page.target = {protocol::ListTarget::Kind::Folder, "inbox"};
        for (const char* id : {"a1", "b2", "c3"}) {
            protocol::ThreadRow row;
            row.ThreadId = id;
            row.From = u"Ann, me (2)";
            row.Subject = std::string("Lunch &quot;") + id + "&quot;";
            row.Snippet = "At noon? &hellip;";
            row.Date = id[0] == 'a' ? "10:42am" : id[0] == 'b' ? "Jan 2" : "12/1/26";
            row.Labels = {"Work"};
            row.Filled = true;
            page.rows.push_back(row);
        }
        opened.store->writePage(page);
        protocol::MessageCard card;
        card.messageId = "m1";
        card.fromName = "Bob";
        card.fromAddress = "bob@example.org";
        card.to = "ann@example.com";
        card.date = "Sat, Jan 2, 2027 at 6:30 PM";
        card.subject = "Lunch";
        card.body = {"<p>noon &amp; plans</p>"};
        card.attachments.push_back({"x1", "plan.pdf", "application/pdf", "2k"});
        opened.store->writeConversation("b2", {card}, std::nullopt);
        return opened.store.release();
    }();
    return *s;
}

// Aborts unless the expression is the index's syntax around quoted strings ("..." with quotes
// doubled), each of which is one of the texts typed (a label: its token).
void checkExpression(const std::string& expression, const std::set<std::string>& typed)
{
    static const std::set<std::string> words = {"AND",        "OR",      "NOT",       "sender",
                                                "recipients", "subject", "filenames", "labels"};
    for (std::size_t i = 0; i < expression.size();) {
        const char ch = expression[i];
        if (ch == ' ' || ch == '(' || ch == ')' || ch == ':') {
            ++i;
        } else if (ch == '"') {
            std::string text;
            for (++i;; ++i) {
                if (i >= expression.size())
                    std::abort(); // an unclosed string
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
            if (!typed.count(text))
                std::abort();
        } else {
            std::size_t end = i;
            while (end < expression.size() && std::isalpha(static_cast<unsigned char>(expression[end])))
                ++end;
            if (end == i || !words.count(expression.substr(i, end - i)))
                std::abort(); // anything else outside a string came from what was typed
            i = end;
        }
    }
}

// The statement with the store's own fixed names taken out: no quote may be left.
void checkStatement(const store::SearchStatement& statement, const std::set<std::string>& typed)
{
    std::string sql = statement.sql;
    for (const char* fixed : {"'inbox'", "'sent'", "'drafts'", "'spam'", "'trash'", "'all'", "('spam', 'trash')"})
        for (std::size_t at = sql.find(fixed); at != std::string::npos; at = sql.find(fixed))
            sql.erase(at, std::string_view(fixed).size());
    if (sql.find_first_of("'\"") != std::string::npos || statement.binds.size() > 80)
        std::abort();
    for (std::size_t at = sql.find("MATCH ?"); at != std::string::npos; at = sql.find("MATCH ?", at + 1)) {
        const std::size_t n = std::strtoul(sql.c_str() + at + 7, nullptr, 10);
        if (n < 1 || n > statement.binds.size())
            std::abort();
        const auto* expression = std::get_if<std::string>(&statement.binds[n - 1]);
        if (expression == nullptr)
            std::abort();
        checkExpression(*expression, typed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const search::SearchParse parsed = search::parseSearch(text);
    store::StoredSearch found;
    try {
        found = kept().search(text, 0, 10, -480);
    } catch (const store::StoreError&) {
        std::abort(); // SQLite refused a statement or an expression the store made
    }
    if (!parsed.query) {
        if (found.refusal != search::searchRefusal(parsed.problem) || !found.rows.empty())
            std::abort();
        return 0;
    }
    if (!found.refusal.empty() || found.rows.size() > 3 || found.held != 3)
        std::abort();
    std::set<std::string> typed;
    for (const auto& clause : parsed.query->clauses)
        for (const auto& term : clause.anyOf)
            // A label is looked for as its name's token, never as the name typed.
            typed.insert(term.kind == search::SearchTerm::Kind::Label ? store::LabelToken(term.text) : term.text);
    checkStatement(store::searchStatement(*parsed.query, -480, 0, 10), typed);
    return 0;
}
