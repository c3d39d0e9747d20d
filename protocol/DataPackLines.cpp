#include "DataPackLines.h"

#include "Pcre.h"
#include "Sinks.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnbox::protocol {

std::vector<std::string> DataPackLines::toVector() const
{
    std::vector<std::string> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.emplace_back((*this)[i]);
    return out;
}

namespace {

// The round trip as the patterns describe it, for pages that still hold line breaks or a NUL.
template <typename Spans> void splitLiterally(std::string_view page, std::string& buffer, Spans& spans)
{
    static const Pcre packStart(R"((D\(\[))", PCRE2_MULTILINE);
    static const Pcre packEnd(R"((\]\040\);))", PCRE2_MULTILINE);
    buffer = packEnd.replaceAll(packStart.replaceAll(page, "\r\nD(["), "]);\r\n");
    buffer += "\r\n";
    const std::size_t end = std::min(buffer.find('\0'), buffer.size());
    std::size_t k = 0;
    while (k < end) {
        const std::size_t start = k;
        while (k < end && buffer[k] != '\r' && buffer[k] != '\n')
            ++k;
        spans.push_back({start, k - start, true});
        if (k < end && buffer[k] == '\r')
            ++k;
        if (k < end && buffer[k] == '\n')
            ++k;
    }
}

// First "D([" (pair "D(") or "] );" (pair "] ") at or after from, or the text's size.
std::size_t findMarker(std::string_view text, std::string_view marker, std::size_t from)
{
    const char* p = text.data();
    const std::size_t n = text.size();
    const std::size_t m = marker.size();
    std::size_t k = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(marker[0]);
    const __m128i second = _mm_set1_epi8(marker[1]);
    while (k + 17 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        while (mask != 0) {
            const std::size_t at = k + static_cast<std::size_t>(__builtin_ctz(mask));
            if (at + m <= n && text.compare(at, m, marker) == 0)
                return at;
            mask &= mask - 1;
        }
        k += 16;
    }
#endif
    const std::size_t at = text.find(marker, k);
    return at == std::string_view::npos ? n : at;
}

// Whether the text holds a CR, an LF or a NUL: one pass over the page where three memchr
// calls made three.
bool hasBreakOrNul(std::string_view text)
{
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    const auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul));
    };
    for (; k + 64 <= n; k += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(hits(k), hits(k + 16)), _mm_or_si128(hits(k + 32), hits(k + 48)));
        if (_mm_movemask_epi8(any) != 0)
            return true;
    }
#endif
    for (; k < n; ++k)
        if (p[k] == '\r' || p[k] == '\n' || p[k] == '\0')
            return true;
    return false;
}

} // namespace

DataPackLines SplitDataPackLines(std::string_view page, StatusTextSink* status)
{
    DataPackLines lines;
    auto& buffer = lines.buffer_;
    auto& spans = lines.spans_;
    if (hasBreakOrNul(page)) {
        splitLiterally(page, buffer, spans);
    } else {
        // Line breaks go before every "D([" and after every "] );" (whose blank is dropped); the
        // text has no other breaks, so each break ends one line. Lines that keep their bytes are
        // left in the page; only those that lose a blank are copied.
        lines.page_ = page;
        const std::size_t n = page.size();
        std::size_t lineStart = 0;
        std::size_t nextStart = findMarker(page, "D([", 0);
        std::size_t nextEnd = findMarker(page, "] );", 0);
        for (;;) {
            if (nextEnd < nextStart) {
                const std::size_t offset = buffer.size();
                buffer.append(page.substr(lineStart, nextEnd + 1 - lineStart));
                buffer.append(");");
                spans.push_back({offset, buffer.size() - offset, true});
                lineStart = nextEnd + 4;
                nextEnd = findMarker(page, "] );", lineStart);
            } else if (nextStart < n) {
                spans.push_back({lineStart, nextStart - lineStart, false});
                lineStart = nextStart;
                nextStart = findMarker(page, "D([", lineStart + 3);
            } else {
                spans.push_back({lineStart, n - lineStart, false});
                break;
            }
        }
    }
    if (status)
        status->setStatusText(std::string(kSplitStatusText));
    return lines;
}

std::optional<DataPackLine> MatchDataPackLine(std::string_view line)
{
    // D\(\["(.*?)",(.*)\]\); : the type runs to the first `",` after the first `D(["`, the payload
    // to the last "]);". A later `D(["` cannot succeed where the first failed.
    const std::size_t start = line.find("D([\"");
    if (start == std::string_view::npos)
        return std::nullopt;
    const std::size_t typeEnd = line.find("\",", start + 4);
    if (typeEnd == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = line.rfind("]);");
    if (close == std::string_view::npos || close < typeEnd + 2)
        return std::nullopt;
    return DataPackLine{line.substr(start + 4, typeEnd - start - 4), line.substr(typeEnd + 2, close - typeEnd - 2)};
}

void WrapPayloadInto(std::string_view payload, bool dropFirstCharacter, std::string& data)
{
    if (dropFirstCharacter && !payload.empty())
        payload.remove_prefix(1);
    data.clear();
    data.reserve(payload.size() + 2);
    data.push_back('[');
    data.append(payload);
    data.push_back(']');
}

std::string WrapPayload(std::string_view payload, bool dropFirstCharacter)
{
    std::string data;
    WrapPayloadInto(payload, dropFirstCharacter, data);
    return data;
}

} // namespace tarnbox::protocol
