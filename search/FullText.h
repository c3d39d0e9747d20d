#pragma once
// A text term as the full-text index's query language takes it: the user's words only ever inside
// one quoted string, behind a fixed column filter. The service's index and the store's name their
// columns alike (subject, sender, recipients, filenames).
#include "search/SearchQuery.h"

#include <string>

namespace tarnbox::search {

// "..." with every quote doubled: FTS5's string, in which no character is an operator.
std::string FullTextString(const std::string& text);

// "sender : ", "recipients : ", "subject : ", "filenames : "; empty for words anywhere.
const char* FullTextColumn(SearchTerm::Kind kind);

} // namespace tarnbox::search
