// The data-pack tokenizer against the character-by-character one in tests/protocol: on any bytes,
// in place and wrapped, emptying and keeping the collected text, both must hand over the same
// entries byte for byte.
#include "TokenizerAgrees.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tarnbox::testing::CheckTokenizerAgrees(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
