#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::protocol {

class StatusTextSink;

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

} // namespace tarnbox::protocol
