/*
 * Turns the data packs in a page into rows and body lines at the sinks. SplitDataPackLines cuts
 * the page at pack starts and ends, MatchDataPackLine takes type and payload out of a line, and
 * DataPackParser runs the payload through the tokenizer, which hands each finished element list to
 * Dispatch and so to the type's handler. The element list belongs to the tokenizer and is refilled
 * for the next entry, so a handler must take what it needs before it returns. Split lines can
 * point into the page, which must outlive them.
 */
#include "DataPack.h"

#include "Pcre.h"
#include "Sinks.h"
#include "tbComponent.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnbox::protocol {

ListIndexError::ListIndexError(std::size_t index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")"), index_(index)
{}

// ---------------------------------------------------------------------------------------------
// ElementList

ElementList::ElementList(std::initializer_list<std::string_view> items)
{
    for (const auto item : items)
        add(item);
}

const std::string& ElementList::at(std::size_t index) const
{
    // Checked against count_, not slots_.size(): slots past count_ are spare ones that may still
    // hold old text.
    if (index >= count_)
        throw ListIndexError(index);
    return slots_[index];
}

std::string& ElementList::at(std::size_t index)
{
    if (index >= count_)
        throw ListIndexError(index);
    return slots_[index];
}

void ElementList::add(std::string_view text)
{
    // Slots left over from earlier entries are filled again; a new one is made only when every
    // slot is in use.
    if (count_ == slots_.size())
        slots_.emplace_back();
    slots_[count_++].assign(text);
}

void ElementList::addSwap(std::string& text)
{
    if (count_ == slots_.size())
        slots_.emplace_back();
    // The list takes the caller's buffer and the caller gets the spare slot's. That one may hold
    // old text, hence the clear; text comes back empty, ready to collect the next element.
    slots_[count_].swap(text);
    ++count_;
    text.clear();
}

void ElementList::erase(std::size_t first, std::size_t count)
{
    if (count == 0)
        return;
    if (first >= count_)
        throw ListIndexError(first);
    // first is below count_ here, so the subtraction cannot wrap. With four elements, erase(3, 2)
    // finds 2 > 1 and throws for index 4, the last one asked for.
    if (count > count_ - first)
        throw ListIndexError(first + count - 1);
    // Rotate the removed slots behind the live ones so that their buffers are kept.
    std::rotate(slots_.begin() + static_cast<std::ptrdiff_t>(first),
                slots_.begin() + static_cast<std::ptrdiff_t>(first + count),
                slots_.begin() + static_cast<std::ptrdiff_t>(count_));
    // Taking 2 elements from index 1 of a, b, c, d leaves a, d, b, c in the slots and a, d in the
    // list.
    count_ -= count;
}

bool operator==(const ElementList& a, const ElementList& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void PrintTo(const ElementList& list, std::ostream* os)
{
    *os << '{';
    for (std::size_t i = 0; i < list.size(); ++i)
        *os << (i ? ", \"" : "\"") << list[i] << '"';
    *os << '}';
}

// Tells what becomes of the text after an entry's last comma. With Keep, ["a","b"]["c","d"] hands
// over a, then b]c, because b] stays collected and leads into the next entry; with Empty the
// second entry hands over c.
CurrentAfterEntry CurrentAfterEntryFor(std::string_view type) noexcept
{
    return (type == "t" || type == "cs" || type == "mi") ? CurrentAfterEntry::Empty : CurrentAfterEntry::Keep;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

namespace {

// The vector code in nextSpecial lists the same characters as this and isSpecialInside; a change
// here must be made there too, or long and short texts would be read differently.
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
        // Bit i of mask stands for byte k + i, so the lowest set bit is the earliest hit.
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
    // Depth, quote state, elements and text all start afresh, so the tokenizer can be used again
    // even after a handler threw in the middle of a pack.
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
    // Reads the body as though it stood between two brackets, without copying it. Offset 1 and
    // length plus 2 make the escape rule in feed count as it would in the joined text.
    structural('[', after, handler);
    feed(body, 1, body.size() + 2, after, handler);
    // With a quote still open the added bracket is text like any other: it closes no entry, and
    // what was collected is not handed over.
    if (inQuote_)
        current_.push_back(']');
    else
        structural(']', after, handler);
}

// One "[", "]", "," or double quote outside an escape.
void DataPackTokenizer::structural(char c, CurrentAfterEntry after, EntryHandler& handler)
{
    // From ["a",["b","c"],"d"] the elements are a, then [b, then c]. Commas split at every depth
    // inside an entry, while an inner bracket stays as text in the element beside it; the quotes
    // themselves are dropped.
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
            // An entry is done only when depth_ comes back to exactly 0. Its text after the last
            // comma, d] in the list above, is then still in current_ and not among the elements
            // the handler gets.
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

// ---------------------------------------------------------------------------------------------
// Dispatch

struct DataPackParser::Dispatch final : EntryHandler
{
    enum class Kind { Thread, Header, Message, Body };
    Kind kind;
    const PackContext& context;

    Dispatch(Kind k, const PackContext& c) : kind(k), context(c) {}

    void onEntry(ElementList& elements) override
    {
        // An exception from a handler passes through the tokenizer, the parser and
        // ParseDataPackLines uncaught, so the packs after it are not read.
        switch (kind) {
        case Kind::Thread:
            AddThreadRow(elements, context.sinks.threads, context.codePage);
            break;
        case Kind::Header:
            (void)ReadConversationHeader(elements); // nothing reads the header
            break;
        case Kind::Message:
            AddMessageRow(elements, context.sinks.messages, context.codePage);
            break;
        case Kind::Body:
            AddBodyLine(elements, context.sinks.body);
            break;
        }
    }
};

DataPackParser::DataPackParser(PackContext context) : context_(std::move(context)) {}
DataPackParser::~DataPackParser() = default;

// data must bring its own outer brackets; parseWrapped is the one that supplies them.
void DataPackParser::parse(std::string_view data, std::string_view type)
{
    Dispatch::Kind kind;
    if (type == "t")
        kind = Dispatch::Kind::Thread;
    else if (type == "cs")
        kind = Dispatch::Kind::Header;
    else if (type == "mi")
        kind = Dispatch::Kind::Message;
    else if (type == "mb")
        kind = Dispatch::Kind::Body;
    else
        return; // tokenizing a type without a handler has no effect at all
    Dispatch dispatch(kind, context_);
    tokenizer_.run(data, CurrentAfterEntryFor(type), dispatch);
}

void DataPackParser::parseWrapped(std::string_view payload, bool dropFirstCharacter, std::string_view type)
{
    if (type != "t" && type != "cs" && type != "mi" && type != "mb")
        return; // tokenizing a type without a handler has no effect at all
    const auto kind = type == "t"    ? Dispatch::Kind::Thread
                      : type == "cs" ? Dispatch::Kind::Header
                      : type == "mi" ? Dispatch::Kind::Message
                                     : Dispatch::Kind::Body;
    // Without its first bracket a list of entries is read as entries of their own:
    // ["a","b"],["c","d"] gives two instead of one. The bracket added at the end then takes depth_
    // past 0, so it closes no third entry.
    if (dropFirstCharacter && !payload.empty())
        payload.remove_prefix(1);
    Dispatch dispatch(kind, context_);
    tokenizer_.runWrapped(payload, CurrentAfterEntryFor(type), dispatch);
}

void ParseDataPack(std::string_view data, std::string_view type, const PackContext& context)
{
    DataPackParser parser(context);
    parser.parse(data, type);
}

// ---------------------------------------------------------------------------------------------
// Lines

std::vector<std::string> DataPackLines::toVector() const
{
    // The copies own their text, so they stay valid once the page and the lines are gone.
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
    // The page aD([x] );b becomes a, D([x]); and b, each on a line of its own.
    buffer = packEnd.replaceAll(packStart.replaceAll(page, "\r\nD(["), "]);\r\n");
    buffer += "\r\n";
    // find gives npos when there is no NUL, and min turns that into the full size. Text from the
    // first NUL on is ignored.
    const std::size_t end = std::min(buffer.find('\0'), buffer.size());
    std::size_t k = 0;
    while (k < end) {
        const std::size_t start = k;
        while (k < end && buffer[k] != '\r' && buffer[k] != '\n')
            ++k;
        spans.push_back({start, k - start, true});
        // CR LF counts as one break, and so does a lone CR or LF; two breaks in a row give an
        // empty line.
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
    // 17 because the second load starts one byte further on; both stay within n.
    while (k + 17 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        while (mask != 0) {
            const std::size_t at = k + static_cast<std::size_t>(__builtin_ctz(mask));
            // The mask covers only the marker's first two characters; the whole marker is compared
            // here, and never past the end.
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

} // namespace

DataPackLines SplitDataPackLines(std::string_view page, StatusTextSink* status)
{
    DataPackLines lines;
    auto& buffer = lines.buffer_;
    auto& spans = lines.spans_;
    if (page.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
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
            // Each position is n once its marker has run out, so a smaller nextEnd is always a
            // real one.
            if (nextEnd < nextStart) {
                // An offset, not a pointer, since later appends can move the buffer.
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
                // The last line is added even when empty: D([x] ); gives an empty line, D([x]);
                // and an empty line, just as splitLiterally would.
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
    // In D(["t",["a"]]); the quote after t is at 5 and the last "]);" at 12, so the type is t and
    // the payload, 5 characters from 7 on, is ["a"].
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

std::size_t ParseDataPackLines(const DataPackLines& lines, DataPackParser& parser, bool wrapThreadPacks,
                               std::string_view onlyType, std::stop_token stop)
{
    std::size_t matched = 0;
    // A stop is noticed between lines only; a pack that has begun is read to its end.
    for (std::size_t i = 0; i < lines.size() && !stop.stop_requested(); ++i) {
        const auto pack = MatchDataPackLine(lines[i]);
        if (!pack)
            continue;
        // Counted before the type is looked at, so packs that are filtered out or have no handler
        // are in the result too.
        ++matched;
        if (!onlyType.empty() && pack->type != onlyType)
            continue;
        parser.parseWrapped(pack->payload, wrapThreadPacks && pack->type == "t", pack->type);
    }
    return matched;
}

} // namespace tarnbox::protocol
