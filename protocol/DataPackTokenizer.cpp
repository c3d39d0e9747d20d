#include "DataPackTokenizer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnbox::protocol {

CurrentAfterEntry CurrentAfterEntryFor(std::string_view type) noexcept
{
    return (type == "t" || type == "cs" || type == "mi") ? CurrentAfterEntry::Empty : CurrentAfterEntry::Keep;
}

namespace {

constexpr std::size_t kBlock = 64;

// One bit per byte of a 64-byte block.
struct BlockMasks
{
    std::uint64_t quote = 0;
    std::uint64_t backslash = 0;
    std::uint64_t structural = 0; // "[", "]" and ","
};

#if defined(__SSE2__)
BlockMasks classify(const char* block)
{
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i open = _mm_set1_epi8('[');
    const __m128i close = _mm_set1_epi8(']');
    const __m128i comma = _mm_set1_epi8(',');
    BlockMasks m;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const auto bits = [](__m128i eq) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq)));
        };
        const __m128i structural =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)), _mm_cmpeq_epi8(v, comma));
        m.quote |= bits(_mm_cmpeq_epi8(v, quote)) << (16 * i);
        m.backslash |= bits(_mm_cmpeq_epi8(v, backslash)) << (16 * i);
        m.structural |= bits(structural) << (16 * i);
    }
    return m;
}
#else
BlockMasks classify(const char* block)
{
    BlockMasks m;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        switch (block[i]) {
        case '"':
            m.quote |= bit;
            break;
        case '\\':
            m.backslash |= bit;
            break;
        case '[':
        case ']':
        case ',':
            m.structural |= bit;
            break;
        default:
            break;
        }
    }
    return m;
}
#endif

inline unsigned lowestBit(std::uint64_t x)
{
    return static_cast<unsigned>(__builtin_ctzll(x));
}

// Bit i set when an odd number of the bits up to i are set.
inline std::uint64_t prefixXor(std::uint64_t x)
{
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The characters that follow an escaping backslash when every backslash may escape: in a run of
// backslashes the first escapes the second, the third the fourth, and so on. carry (0 or 1) says
// whether the block's first character is escaped by the last one of the block before.
inline std::uint64_t escapedByRuns(std::uint64_t backslash, std::uint64_t carry)
{
    constexpr std::uint64_t even = 0x5555555555555555ULL;
    const std::uint64_t b = backslash & ~carry;
    const std::uint64_t follows = (b << 1) | carry;
    // Runs that start on an odd bit, moved by the addition onto the bit after the run.
    const std::uint64_t oddStarts = b & ~even & ~follows;
    std::uint64_t evenRuns = 0;
    __builtin_add_overflow(oddStarts, b, &evenRuns);
    return (even ^ (evenRuns << 1)) & follows;
}

} // namespace

void DataPackTokenizer::start()
{
    depth_ = 0;
    inQuote_ = false;
    escapedCarry_ = 0;
    elements_.clear();
    span_ = nullptr;
    spanSize_ = 0;
    copied_ = false;
    current_.clear();
}

void DataPackTokenizer::run(std::string_view data, CurrentAfterEntry after, EntryHandler& handler)
{
    start();
    feed(data, 0, data.size(), after, handler);
}

void DataPackTokenizer::runWrapped(std::string_view body, CurrentAfterEntry after, EntryHandler& handler)
{
    start();
    depth_ = 1; // the opening "[" of a fresh entry
    feed(body, 1, body.size() + 2, after, handler);
    if (inQuote_)
        appendChar(']');
    else
        closeBracketOutside(after, handler);
}

void DataPackTokenizer::appendChar(char c)
{
    if (!copied_) {
        current_.assign(span_, spanSize_);
        copied_ = true;
    }
    current_.push_back(c);
}

void DataPackTokenizer::closeBracketOutside(CurrentAfterEntry after, EntryHandler& handler)
{
    --depth_;
    appendChar(']');
    if (depth_ == 0) {
        handler.onEntry(elements_);
        if (after == CurrentAfterEntry::Empty)
            clearText();
    }
}

// The structural character at j stays in the text; a quote before or after it goes.
void DataPackTokenizer::keepStructural(const char* p, std::size_t j, std::size_t before, std::size_t after,
                                       std::size_t& k)
{
    if (before != 0) {
        append(p + k, j - 1 - k);
        k = j;
    }
    if (after != 0) {
        append(p + k, j + 1 - k);
        k = j + 2;
    }
}

void DataPackTokenizer::feed(std::string_view data, std::size_t offset, std::size_t length, CurrentAfterEntry after,
                             EntryHandler& handler)
{
    const char* const p = data.data();
    const std::size_t n = data.size();
    // A backslash escapes only with at least three characters of the data text behind it (its
    // last characters are closing brackets); from lateFrom on, backslashes are just dropped.
    const std::size_t lateFrom = length >= offset + 3 ? std::min(n, length - offset - 3) : 0;
    std::size_t k = 0;  // the text before k is taken
    int depth = depth_; // kept in a register; nothing the loop calls reads it
    alignas(16) char last[kBlock];
    for (std::size_t base = 0; base < n; base += kBlock) {
        const char* block = p + base;
        std::uint64_t valid = ~std::uint64_t{0};
        if (n - base < kBlock) {
            // NUL matches none of the characters looked for.
            std::memset(last, 0, kBlock);
            std::memcpy(last, block, n - base);
            block = last;
            valid = (std::uint64_t{1} << (n - base)) - 1;
        }
        const BlockMasks m = classify(block);

        std::uint64_t escaped = escapedCarry_;
        std::uint64_t dropped = 0;
        if ((m.backslash | escapedCarry_) != 0) {
            const std::uint64_t early = base + kBlock <= lateFrom ? ~std::uint64_t{0}
                                        : base >= lateFrom        ? 0
                                                                  : (std::uint64_t{1} << (lateFrom - base)) - 1;
            const std::uint64_t escapers = m.backslash & ~escapedByRuns(m.backslash, escapedCarry_) & early;
            escaped = (escapers << 1) | escapedCarry_;
            escapedCarry_ = escapers >> 63;
            dropped = m.backslash & ~escaped & ~escapers; // late ones
            for (std::uint64_t e = escapers; e != 0; e &= e - 1) {
                const unsigned bit = lowestBit(e);
                const char d = p[base + bit + 1]; // within text: an escaper has three characters behind it
                if (d != 'n' && d != 'r')
                    dropped |= std::uint64_t{1} << bit; // "\n" and "\r" keep their backslash
            }
        }
        const std::uint64_t quotes = m.quote & ~escaped;
        const std::uint64_t quoted = prefixXor(quotes) ^ (inQuote_ ? ~std::uint64_t{0} : 0);
        inQuote_ = (quoted >> 63) != 0;
        const std::uint64_t structural = m.structural & ~quoted & valid;
        // A quote right after or right before a structural character of the same block is not
        // visited: that character's step steps over it (cutBefore, cutAfter mark such steps).
        const std::uint64_t opensAfter = quotes & (structural << 1);
        const std::uint64_t closesBefore = quotes & (structural >> 1);
        const std::uint64_t cutAfter = opensAfter >> 1;
        const std::uint64_t cutBefore = closesBefore << 1;
        std::uint64_t events = ((quotes & ~opensAfter & ~closesBefore) | dropped | structural) & valid;

        while (events != 0) {
            const unsigned bit = lowestBit(events);
            const std::size_t j = base + bit;
            events &= events - 1;
            const std::size_t quoteBefore = (cutBefore >> bit) & 1;
            const std::size_t quoteAfter = (cutAfter >> bit) & 1;
            switch (p[j]) {
            case ',':
                if (depth != 0 && spanSize_ == 0 && !copied_) {
                    // The common element: one stretch of the data text, handed over as it stands.
                    elements_.addView(std::string_view(p + k, j - quoteBefore - k));
                    k = j + 1 + quoteAfter;
                    break;
                }
                append(p + k, j - quoteBefore - k);
                k = j + 1 + quoteAfter;
                if (depth != 0) {
                    if (copied_)
                        elements_.add(current_);
                    else
                        elements_.addView(std::string_view(span_, spanSize_));
                    clearText();
                }
                break;
            case '[':
                if (depth == 0) {
                    append(p + k, j - quoteBefore - k);
                    k = j + 1 + quoteAfter;
                    elements_.clear(); // a fresh entry; the collected text is kept
                } else {
                    keepStructural(p, j, quoteBefore, quoteAfter, k); // deeper, the bracket stays in the text
                }
                ++depth;
                break;
            case ']':
                if (--depth == 0 && after == CurrentAfterEntry::Empty) {
                    k = j + 1 + quoteAfter;
                    handler.onEntry(elements_);
                    clearText();
                } else {
                    keepStructural(p, j, quoteBefore, quoteAfter, k); // the bracket stays in the text
                    if (depth == 0)
                        handler.onEntry(elements_);
                }
                break;
            default: // a quote that opens or closes, or a backslash that goes
                append(p + k, j - k);
                k = j + 1;
                break;
            }
        }
    }
    append(p + k, n - k);
    depth_ = depth;
}

void TokenizeDataPack(std::string_view data, CurrentAfterEntry after, const std::function<void(ElementList&)>& onEntry)
{
    struct Handler final : EntryHandler
    {
        const std::function<void(ElementList&)>& f;
        explicit Handler(const std::function<void(ElementList&)>& fn) : f(fn) {}
        void onEntry(ElementList& elements) override { f(elements); }
    } handler(onEntry);
    DataPackTokenizer tokenizer;
    tokenizer.run(data, after, handler);
}

} // namespace tarnbox::protocol
