#pragma once

// The data packs of a page: element lists, the tokenizer, the split into lines and the dispatch
// of each pack to the handler of its type.
#include "DataPackLines.h"
#include "DataPackParser.h"
#include "DataPackTokenizer.h"
#include "ElementList.h"
