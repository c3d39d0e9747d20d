// StripTags and CleanBody against the patterns they stand for, on any text; also the comma-text
// reading. The hand-written scans must give exactly what the patterns give.
#include "protocol/Pcre.h"
#include "protocol/tbComponent.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarnbox::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Pcre escapedTag(R"(\\\<.*\\\>)", PCRE2_MULTILINE | PCRE2_UNGREEDY);
    static const Pcre tag("<.*>", PCRE2_MULTILINE | PCRE2_UNGREEDY);
    static const Pcre onclick("onclick=\".*\"", PCRE2_MULTILINE | PCRE2_UNGREEDY);
    static const Pcre crlf(R"(\\r\\n)", PCRE2_MULTILINE | PCRE2_UNGREEDY);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (StripTags(text) != tag.replaceAll(escapedTag.replaceAll(text, ""), ""))
        std::abort();
    if (CleanBody(text) != crlf.replaceAll(onclick.replaceAll(text, ""), ""))
        std::abort();
    (void)ReadCommaText(text);
    return 0;
}
