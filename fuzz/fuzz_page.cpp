// A whole page is outside input: split, line pattern, tokenizer and every handler, through the
// thread-list load (with the reader of its list facts) and both conversation loads. Only the index error may leave a
// load, the hand-written line match must agree with the line pattern, and the fast tokenizer with the
// character-by-character one in tests/protocol.
#include "TokenizerAgrees.h"
#include "core/CodePage.h"
#include "core/Transfer.h"
#include "protocol/ConversationLoad.h"
#include "protocol/DataPack.h"
#include "protocol/ListFacts.h"
#include "protocol/Listing.h"
#include "protocol/Pcre.h"
#include "protocol/Sinks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace tarnbox;
using namespace tarnbox::protocol;

void load(std::string_view page)
{
    CollectingSinks sinks;
    ListFacts facts;
    try {
        LoadThreadListPage(page, sinks.loadSinks(), core::CodePage::system(), {}, &facts);
    } catch (const ListIndexError&) {
    }
    if (!(facts == ReadListFacts(page)))
        std::abort(); // the facts do not depend on the rows' parse
    if (facts.labels)
        for (const LabelCount& label : *facts.labels)
            if (label.name.empty())
                std::abort();
    try {
        LoadConversationPage(page, sinks.loadSinks());
    } catch (const ListIndexError&) {
    }
    try {
        LoadConversationBodyPage(page, &sinks, &sinks);
    } catch (const ListIndexError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    load(bytes);
    try {
        load(core::ResponseToText(bytes, core::CodePage::system()));
    } catch (const core::EncodingError&) {
    }

    static const Pcre linePattern(kDataPackLinePattern);
    const DataPackLines lines = SplitDataPackLines(bytes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            std::abort(); // a line never holds a break or a NUL
        const auto mine = MatchDataPackLine(line);
        const auto theirs = linePattern.search(line);
        if (mine.has_value() != theirs.has_value() ||
            (mine && (mine->type != theirs->groups[1] || mine->payload != theirs->groups[2])))
            std::abort();
    }

    testing::CheckTokenizerAgrees(bytes);
    return 0;
}
