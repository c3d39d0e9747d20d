#pragma once

#include "protocol/ListFacts.h"

#include <string>

// The JSON lines of what a listing says beside its rows. A value the page does not give is left
// out of its line (the key absent), never printed as 0.
namespace tarnbox::tools {

// {"kind":"page","start":S,"size":N,"total":T}
std::string PageJsonLine(const protocol::ListSummary& summary);
// {"kind":"counts","inbox":N,"spam":N,"drafts":N}
std::string CountsJsonLine(const protocol::UnreadCounts& counts);
// {"kind":"label","name":"...","unread":N}, one per label
std::string LabelJsonLines(const std::vector<protocol::LabelCount>& labels);
// {"kind":"quota","used":"12 MB","total":"1000 MB","percent":"1%"}
std::string QuotaJsonLine(const protocol::Quota& quota);

} // namespace tarnbox::tools
