// ParseThreadEntry and AddThreadRow on any element list (the input split at NUL bytes): only the
// index error may leave them, a rejoining never leaves fewer than nine elements, and the handler's
// row (read without building the record) is the record's row.
#include "ElementInput.h"
#include "protocol/Sinks.h"
#include "protocol/tbComponent.h"

#include <cstdlib>

using namespace tarnbox::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ElementList elements = tarnbox::fuzz::ElementsFrom(data, size);
    ElementList copy = elements;
    try {
        const mailpreview record = ParseThreadEntry(elements);
        if (elements.size() < 11)
            std::abort();
        CollectingSinks sinks;
        AddThreadRow(copy, &sinks, tarnbox::core::CodePage::system());
        if (sinks.threads.size() != 1 || sinks.threads[0].HasAttachments == record.Attachments.empty() ||
            sinks.threads[0] != MakeThreadRow(record, tarnbox::core::CodePage::system()) || copy != elements)
            std::abort();
    } catch (const ListIndexError&) {
    }
    return 0;
}
