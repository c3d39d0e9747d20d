// The data-pack tokenizer against the character-by-character one in tests/protocol: on any bytes,
// in place and wrapped, emptying and keeping the collected text, both must hand over the same
// entries byte for byte. The tokenizer is reused across inputs, as a page's parser reuses it.
#include "protocol/DataPackTokenizer.h"
#include "tests/protocol/NaiveTokenizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tarnbox;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static protocol::DataPackTokenizer tokenizer;
    const std::string wrappedText = "[" + std::string(bytes) + "]";
    for (const auto after : {protocol::CurrentAfterEntry::Empty, protocol::CurrentAfterEntry::Keep}) {
        testing::EntryRecorder plain, wrapped;
        tokenizer.run(bytes, after, plain);
        tokenizer.runWrapped(bytes, after, wrapped);
        if (plain.entries != testing::NaiveTokenize(bytes, after) ||
            wrapped.entries != testing::NaiveTokenize(wrappedText, after))
            std::abort();
    }
    return 0;
}
