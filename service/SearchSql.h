#pragma once
// A parsed search as a condition on the threads table (alias t): fixed SQL text in which every
// value is a bound parameter, and every searched text a quoted string of the full-text index's
// query language, itself bound.
#include "service/Db.h"
#include "service/SearchQuery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnbox::service {

// The condition, with its values appended to binds: the first is ?N where N = binds.size() + 2
// on entry (?1 being the account), as the folder conditions number theirs. Days count in the
// reader's zone (minutes west of UTC).
enum class Hits {
    Unfilled, // the condition searches the index itself
    Probed,   // fillSearchHits ran for this query on the connection; each thread is looked up there
    Driving,  // likewise, and the rows are read from temp.search_hits, so the text part holds already
};
std::string searchCondition(const SearchQuery& query, int minutesWest, std::vector<std::string>& binds,
                            Hits hits = Hits::Unfilled);

// Searches the index once for the query's text part, keeping the threads found in the
// connection's temp.search_hits, so a listing's count and page need not search twice. The number
// of threads found; none (nothing kept) when the query has no text part.
std::optional<std::int64_t> fillSearchHits(Connection& conn, const SearchQuery& query, int minutesWest);

// The full-text expression of text terms joined by AND (all) or OR (any), each term's text a
// quoted string: "..." with quotes doubled, behind a fixed column filter.
std::string matchExpression(const std::vector<SearchTerm>& terms, bool any);

} // namespace tarnbox::service
