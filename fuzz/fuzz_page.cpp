// A whole page is outside input: split, line pattern, tokenizer and every handler, through the
// thread-list load (with the reader of its list facts) and both conversation loads. Only the index error, and
// the page error for a page without the packs of its kind, may leave a load; the hand-written line match must
// agree with the line pattern, the fast tokenizer with the character-by-character one in tests/protocol, and
// the read-back may drop line breaks only (a NUL stays in the text as "?").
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
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

using namespace tarnbox;
using namespace tarnbox::protocol;

// A page error only for a page with data packs and none of the type named.
void pageErrorFits(std::string_view page, std::initializer_list<std::string_view> types)
{
    const DataPackLines lines = SplitDataPackLines(page);
    std::size_t packs = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto pack = MatchDataPackLine(lines[i]);
        if (!pack)
            continue;
        ++packs;
        for (const std::string_view type : types)
            if (pack->type == type)
                std::abort();
    }
    if (packs == 0)
        std::abort();
}

void load(std::string_view page)
{
    CollectingSinks sinks;
    ListFacts facts;
    try {
        LoadThreadListPage(page, sinks.loadSinks(), core::CodePage::system(), {}, &facts);
    } catch (const ListIndexError&) {
    } catch (const PageError&) {
        pageErrorFits(page, {"ts", "t"});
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
    } catch (const PageError&) {
        pageErrorFits(page, {"cs"});
    }
    try {
        LoadConversationBodyPage(page, &sinks, &sinks);
    } catch (const ListIndexError&) {
    } catch (const PageError&) {
        pageErrorFits(page, {"cs"});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    load(bytes);
    try {
        const std::string text = core::ResponseToText(bytes, core::CodePage::system());
        std::size_t breaks = 0;
        for (const char c : bytes)
            breaks += c == '\r' || c == '\n' ? 1 : 0;
        if (text.find('\0') != std::string::npos || (core::CodePage::system().isUtf8() && text.size() + breaks != size))
            std::abort(); // nothing but the line breaks goes
        load(text);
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
