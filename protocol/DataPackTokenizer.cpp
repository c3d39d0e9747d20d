#include "DataPackTokenizer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnbox::protocol {

CurrentAfterEntry CurrentAfterEntryFor(std::string_view type) noexcept
{
    return (type == "t" || type == "cs" || type == "mi") ? CurrentAfterEntry::Empty : CurrentAfterEntry::Keep;
}

namespace {

constexpr bool isSpecialOutside(unsigned char c)
{
    return c == '[' || c == ']' || c == '"' || c == ',' || c == '\\';
}
constexpr bool isSpecialInside(unsigned char c)
{
    return c == '"' || c == '\\';
}

// Position of the first character at or after from that the tokenizer must look at, or n.
template <bool InQuote> std::size_t nextSpecial(const char* p, std::size_t from, std::size_t n)
{
    std::size_t k = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i open = _mm_set1_epi8('[');
    const __m128i close = _mm_set1_epi8(']');
    const __m128i comma = _mm_set1_epi8(',');
    while (k + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        if constexpr (!InQuote) {
            m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)));
            m = _mm_or_si128(m, _mm_cmpeq_epi8(v, comma));
        }
        const int mask = _mm_movemask_epi8(m);
        if (mask != 0)
            return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        k += 16;
    }
#endif
    for (; k < n; ++k) {
        const auto c = static_cast<unsigned char>(p[k]);
        if (InQuote ? isSpecialInside(c) : isSpecialOutside(c))
            return k;
    }
    return n;
}

} // namespace

void DataPackTokenizer::run(std::string_view data, CurrentAfterEntry after, EntryHandler& handler)
{
    depth_ = 0;
    inQuote_ = false;
    elements_.clear();
    current_.clear();
    feed(data, 0, data.size(), after, handler);
}

void DataPackTokenizer::runWrapped(std::string_view body, CurrentAfterEntry after, EntryHandler& handler)
{
    depth_ = 0;
    inQuote_ = false;
    elements_.clear();
    current_.clear();
    structural('[', after, handler);
    feed(body, 1, body.size() + 2, after, handler);
    if (inQuote_)
        current_.push_back(']');
    else
        structural(']', after, handler);
}

// One "[", "]", "," or double quote outside an escape.
void DataPackTokenizer::structural(char c, CurrentAfterEntry after, EntryHandler& handler)
{
    switch (c) {
    case '"':
        inQuote_ = !inQuote_;
        break;
    case '[':
        if (inQuote_) {
            current_.push_back('[');
        } else {
            if (depth_ == 0)
                elements_.clear(); // a fresh entry; the collected text is kept
            else
                current_.push_back('[');
            ++depth_;
        }
        break;
    case ']':
        if (inQuote_) {
            current_.push_back(']');
        } else {
            --depth_;
            current_.push_back(']');
            if (depth_ == 0) {
                handler.onEntry(elements_);
                if (after == CurrentAfterEntry::Empty)
                    current_.clear();
            }
        }
        break;
    case ',':
        if (inQuote_)
            current_.push_back(',');
        else if (depth_ != 0)
            elements_.addSwap(current_);
        break;
    default:
        current_.push_back(c);
        break;
    }
}

// text stands at position offset of a data text of the given length.
void DataPackTokenizer::feed(std::string_view text, std::size_t offset, std::size_t length, CurrentAfterEntry after,
                             EntryHandler& handler)
{
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t k = 0;
    while (k < n) {
        const std::size_t j = inQuote_ ? nextSpecial<true>(p, k, n) : nextSpecial<false>(p, k, n);
        if (j != k)
            current_.append(p + k, j - k);
        if (j == n)
            break;
        k = j;
        if (p[k] == '\\') {
            // An escape is read only when at least three characters of the data text follow it
            // (its last characters are closing brackets); the escaped character then always
            // lies within text.
            if (offset + k + 3 < length) {
                const char d = p[k + 1];
                switch (d) {
                case '\\':
                case '"':
                case '\'':
                    current_.push_back(d);
                    ++k; // the escaped character is not read again
                    break;
                case 'n':
                case 'r':
                    current_.push_back('\\');
                    current_.push_back(d);
                    ++k;
                    break;
                default:
                    break; // the backslash is dropped; d is read normally
                }
            }
        } else {
            structural(p[k], after, handler);
        }
        ++k;
    }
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
