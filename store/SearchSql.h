#pragma once
// A parsed search as one statement over the store's search tables: fixed SQL in which every value
// is a bound parameter and every searched text a quoted string of the full-text query language,
// itself bound. Kept apart from the Store so the fuzz target can check what it makes.
#include "search/SearchQuery.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnbox::store {

struct SearchStatement
{
    std::string sql; // ?1.. are binds in order; its rows are a thread row's columns, newest first
    std::vector<std::variant<std::int64_t, std::string>> binds;
    bool driven = false; // the walk follows the full-text index (the first bind is its expression)
    // A walk that asks the index of a text term looks only at the newest threads from this
    // bind's key on (1-based; 0: none): the store widens it until the page is full. It starts as
    // the lowest key, all of them.
    std::size_t window = 0;
};

// The statement of a page: limit rows from offset. Days count in the reader's zone. Unless
// labelsIndexed, label: terms are looked up in the lists and rows rather than the index.
SearchStatement searchStatement(const search::SearchQuery& query, int minutesWest, std::int64_t offset,
                                std::int64_t limit, bool labelsIndexed = true);

// The full-text expression of text terms joined by AND (all) or OR (any): each term's text a
// quoted string ("..." with quotes doubled), behind a fixed column filter.
// A label term too, as the token its name makes in the labels column.
std::string matchExpression(const std::vector<search::SearchTerm>& terms, bool any);

// The token of the label `name` in a thread's search row.
std::string LabelToken(std::string_view name);

} // namespace tarnbox::store
