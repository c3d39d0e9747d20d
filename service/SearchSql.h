#pragma once
// A parsed search as SQL over the threads table (alias t) and the thread index (alias s): fixed
// text in which every value is a bound parameter, and every searched text a quoted string of the
// full-text index's query language, itself bound.
#include "search/SearchQuery.h"
#include "service/Db.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnbox::service {

using search::SearchClause;
using search::SearchQuery;
using search::SearchTerm;

struct SearchSql
{
    // Bound full-text expression (a parameter, "?N") that every thread found matches, or empty when
    // the query has no positive text term: then the threads are walked newest first.
    std::string match;
    // A condition on t (and on s.rowid when match is set): the rest of the query.
    std::string condition;
};

// The query's SQL, with its values appended to binds: the first is ?N where N = binds.size() + 2
// on entry (?1 being the account), as the folder conditions number theirs. Days count in the
// reader's zone (minutes west of UTC). driving: the walk follows the index (match is filled when
// the query allows); otherwise every text term is a condition of its own.
// labels: the ids of the labels a label: term names (the index holds a term per label id);
// without it, label: terms are conditions on the thread.
using LabelIds = std::function<std::vector<std::int64_t>(const std::string& name)>;
SearchSql searchSql(const SearchQuery& query, int minutesWest, std::vector<std::string>& binds, bool driving = true,
                    const LabelIds* labels = nullptr);

// How many of the query's terms its SQL tests outside the index's one expression (with labels
// resolved): what its shape depends on.
std::size_t conditionTerms(const SearchQuery& query);

// The full-text expression of text terms joined by AND (all) or OR (any), each term's text a
// quoted string: "..." with quotes doubled, behind a fixed column filter. has:attachment,
// is:starred and (given labels) label: terms are the index's own terms for them.
std::string matchExpression(const std::vector<SearchTerm>& terms, bool any, const LabelIds* labels = nullptr);

} // namespace tarnbox::service
