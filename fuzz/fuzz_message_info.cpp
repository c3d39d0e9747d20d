// ReadMessageInfo, the "mi" row and the "cs" header on any element list (the input split at NUL
// bytes): only the index error may leave them; the attachment merge only ever removes elements
// behind position 16.
#include "ElementInput.h"
#include "protocol/Sinks.h"
#include "protocol/tbComponent.h"

#include <cstdlib>

using namespace tarnbox::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ElementList elements = tarnbox::fuzz::ElementsFrom(data, size);
    const ElementList before = elements;
    try {
        (void)ReadConversationHeader(elements);
    } catch (const ListIndexError&) {
    }
    try {
        const ConvPreview record = ReadMessageInfo(elements);
        if (elements.size() < 17 || elements.size() > before.size())
            std::abort();
        for (std::size_t i = 0; i < 17; ++i)
            if (elements[i] != before[i])
                std::abort();
        CollectingSinks sinks;
        ElementList again = before;
        AddMessageRow(again, &sinks, tarnbox::core::CodePage::system());
        if (sinks.messages.size() != 1 || sinks.messages[0].Starred != record.Starred)
            std::abort();
    } catch (const ListIndexError&) {
    }
    return 0;
}
