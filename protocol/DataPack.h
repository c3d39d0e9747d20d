#pragma once

#include "core/CodePage.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbox::protocol {

class ThreadRowSink;
class MessageRowSink;
class BodyLinesSink;
class StatusTextSink;

// Reading an element position that an element list does not have: "List index out of bounds (%d)".
// It ends the parse of the whole page; rows and lines delivered before it stay.
class ListIndexError : public std::out_of_range
{
public:
    explicit ListIndexError(std::size_t index);
    std::size_t index() const noexcept { return index_; }

private:
    std::size_t index_;
};

// The element texts of one data-pack entry, in order. Handlers may change it during their call.
// Removed or cleared slots keep their buffers so that one list serves a whole page without
// allocating per element.
class ElementList
{
public:
    ElementList() = default;
    ElementList(std::initializer_list<std::string_view> items);

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // Checked access; throws ListIndexError.
    const std::string& at(std::size_t index) const;
    std::string& at(std::size_t index);
    const std::string& operator[](std::size_t index) const { return slots_[index]; }
    std::string& operator[](std::size_t index) { return slots_[index]; }

    void add(std::string_view text);
    // Adds text by swapping buffers: text is left empty (holding a spare buffer).
    void addSwap(std::string& text);
    // Removes count elements from first on; the ones behind close up. Throws ListIndexError.
    void erase(std::size_t first, std::size_t count);
    void clear() noexcept { count_ = 0; }

    const std::string* begin() const noexcept { return slots_.data(); }
    const std::string* end() const noexcept { return slots_.data() + count_; }

    std::vector<std::string> toVector() const { return {begin(), end()}; }

    friend bool operator==(const ElementList& a, const ElementList& b);

private:
    std::vector<std::string> slots_;
    std::size_t count_ = 0;
};

void PrintTo(const ElementList& list, std::ostream* os);

// Whether the text being collected is emptied after an entry of a type has been dispatched:
// emptied after "t", "cs" and "mi", kept after "mb" and every type without a handler.
enum class CurrentAfterEntry { Empty, Keep };
CurrentAfterEntry CurrentAfterEntryFor(std::string_view type) noexcept;

// Receives every entry that the tokenizer closes at depth 0.
class EntryHandler
{
public:
    virtual ~EntryHandler() = default;
    virtual void onEntry(ElementList& elements) = 0;
};

// The data-pack tokenizer on its own, reusable across calls so that its buffers are kept.
class DataPackTokenizer
{
public:
    void run(std::string_view data, CurrentAfterEntry after, EntryHandler& handler);
    // The same as run("[" + body + "]", ...), without building that text.
    void runWrapped(std::string_view body, CurrentAfterEntry after, EntryHandler& handler);

private:
    void feed(std::string_view text, std::size_t offset, std::size_t length, CurrentAfterEntry after,
              EntryHandler& handler);
    void structural(char c, CurrentAfterEntry after, EntryHandler& handler);

    ElementList elements_;
    std::string current_;
    int depth_ = 0;
    bool inQuote_ = false;
};

// One run of the tokenizer with a callback per dispatched entry.
void TokenizeDataPack(std::string_view data, CurrentAfterEntry after, const std::function<void(ElementList&)>& onEntry);

// Where the handlers put what they build. A null sink discards, but the handler still runs
// (and still fails on an entry that is too short).
struct PackSinks
{
    ThreadRowSink* threads = nullptr;   // "t" rows
    MessageRowSink* messages = nullptr; // "mi" rows
    BodyLinesSink* body = nullptr;      // "mb" lines
};

struct PackContext
{
    PackSinks sinks;
    core::CodePage codePage = core::CodePage::system(); // widens From, Sender and Receiver
};

// Tokenizes a data text and hands every entry to the handler of its type: "t" (thread rows),
// "cs" (conversation header, built and dropped), "mi" (message rows), "mb" (body lines).
// Other types are tokenized and ignored. Keeps its buffers between calls.
class DataPackParser
{
public:
    explicit DataPackParser(PackContext context);
    ~DataPackParser();
    DataPackParser(const DataPackParser&) = delete;
    DataPackParser& operator=(const DataPackParser&) = delete;

    void parse(std::string_view data, std::string_view type);
    // parse("[" + payload + "]", type), or with the payload's first character dropped.
    void parseWrapped(std::string_view payload, bool dropFirstCharacter, std::string_view type);

private:
    struct Dispatch;
    PackContext context_;
    DataPackTokenizer tokenizer_;
};

// One data text with one fresh parser.
void ParseDataPack(std::string_view data, std::string_view type, const PackContext& context);

// The lines of a page once every data pack stands on a line of its own. Lines that the split
// leaves unchanged refer to the page itself: keep the page alive while the lines are used.
class DataPackLines
{
public:
    std::size_t size() const noexcept { return spans_.size(); }
    std::string_view operator[](std::size_t i) const
    {
        const Span& s = spans_[i];
        return (s.owned ? std::string_view(buffer_) : page_).substr(s.offset, s.length);
    }
    std::vector<std::string> toVector() const;

private:
    friend DataPackLines SplitDataPackLines(std::string_view page, StatusTextSink* status);
    struct Span
    {
        std::size_t offset, length;
        bool owned; // within buffer_, else within page_
    };
    std::string_view page_;
    std::string buffer_;
    std::vector<Span> spans_;
};

inline constexpr std::string_view kSplitStatusText = "Save to Temp4.htm";

// Starts a line before every "D([" and ends one after every "] );" (the blank dropped), then reads
// the text back as lines (CR LF, CR or LF end a line; a NUL ends the text). Reports "Save to Temp4.htm".
DataPackLines SplitDataPackLines(std::string_view page, StatusTextSink* status = nullptr);

// The data-pack line pattern, first match per line: group 1 the type name, group 2 the payload.
inline constexpr std::string_view kDataPackLinePattern = R"re(D\(\["(.*?)",(.*)\]\);)re";

struct DataPackLine
{
    std::string_view type;
    std::string_view payload;
    friend bool operator==(const DataPackLine&, const DataPackLine&) = default;
};

// The first match of the data-pack line pattern in one line (no line breaks inside), or none.
std::optional<DataPackLine> MatchDataPackLine(std::string_view line);

// "[" + payload + "]", or for a thread list's "t" pack "[" + payload without its first character + "]".
std::string WrapPayload(std::string_view payload, bool dropFirstCharacter);
// The same into a caller's buffer (replaced), for loops that reuse it.
void WrapPayloadInto(std::string_view payload, bool dropFirstCharacter, std::string& data);

// Parses every line that matches the line pattern. wrapThreadPacks: a "t" payload loses its first
// character before it is wrapped (the thread list). onlyType: when not empty, other types are skipped.
// Stops between packs once stop is requested. Returns how many lines matched the pattern.
std::size_t ParseDataPackLines(const DataPackLines& lines, DataPackParser& parser, bool wrapThreadPacks,
                               std::string_view onlyType = {}, std::stop_token stop = {});

} // namespace tarnbox::protocol
