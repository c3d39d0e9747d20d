#include "tbComponent.h"

#include "Sinks.h"

#include <cstring>
#include <exception>
#include <ostream>

namespace tarnbox::protocol {

namespace {

// End of the line that position from belongs to: "." never crosses a line feed.
std::size_t lineEnd(std::string_view text, std::size_t from)
{
    const std::size_t at = text.find('\n', from);
    return at == std::string_view::npos ? text.size() : at;
}

// Removes every open...close run (shortest, not crossing a line feed), left to right.
void removeRuns(std::string_view text, std::string_view open, std::string_view close, std::string& out)
{
    // Appends to out, which must not be the buffer that text views. With "<" and ">", "a<b\nc<d>e"
    // gives "a<b\nce": the unclosed "<b" stays and the next line is searched afresh.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find(open, pos);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = lineEnd(text, start);
        // Cutting at the end keeps positions equal to those in text. The search starts behind the
        // whole opening mark, since in onclick="..." that mark ends with the same quote that
        // closes the run.
        const std::size_t stop = text.substr(0, end).find(close, start + open.size());
        if (stop == std::string_view::npos) {
            // No later start on this line can find a close either.
            out.append(text.substr(pos, end - pos));
            pos = end;
            continue;
        }
        out.append(text.substr(pos, start - pos));
        pos = stop + close.size();
    }
    if (pos < text.size())
        out.append(text.substr(pos));
}

std::u16string widen(std::string_view text, const core::CodePage& codePage)
{
    return codePage.toUtf16(text);
}

// Takes the fields that stream as they are. bool, wide text and lists match the overloads below
// exactly, and those win over the template.
template <typename T> void printField(std::ostream* os, const char* name, const T& value)
{
    *os << ' ' << name << "=\"" << value << '"';
}

void printField(std::ostream* os, const char* name, bool value)
{
    *os << ' ' << name << '=' << (value ? "true" : "false");
}

// A u16string has no operator<< for a narrow stream, so it goes back through the system code page;
// the u prefix marks it as wide.
void printField(std::ostream* os, const char* name, const std::u16string& value)
{
    *os << ' ' << name << "=u\"" << core::CodePage::system().fromUtf16(value) << '"';
}

void printField(std::ostream* os, const char* name, const std::vector<std::string>& value)
{
    *os << ' ' << name << "={";
    for (std::size_t i = 0; i < value.size(); ++i)
        *os << (i ? ", \"" : "\"") << value[i] << '"';
    *os << '}';
}

} // namespace

std::string_view TrimControls(std::string_view text) noexcept
{
    // The casts matter: where char is signed, bytes from 0x80 up would be negative and count as
    // blanks. For text made only of blanks, b meets e and the result is empty. The result views
    // the caller's text, which must outlive it.
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32)
        --e;
    return text.substr(b, e - b);
}

std::vector<std::string> ReadCommaText(std::string_view text)
{
    // A NUL ends the text, as in the string list this reading comes from.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    // False at the end of the text, so the skipping loops need no bounds check of their own.
    auto isBlank = [&](std::size_t k) {
        return k < text.size() && static_cast<unsigned char>(text[k]) >= 1 && static_cast<unsigned char>(text[k]) <= 32;
    };
    std::vector<std::string> items;
    std::size_t k = 0;
    while (isBlank(k))
        ++k;
    while (k < text.size()) {
        // An item may be empty: ",a" gives "" and "a". No comma is needed between items, so "a b"
        // gives two.
        std::string item;
        if (text[k] == '"') {
            ++k;
            while (k < text.size()) {
                // A doubled quote adds one quote and reading goes on; a single one closes the
                // item. So "a ""b""" in its quotes reads as a "b". Without a closing quote the
                // item runs to the end of the text.
                if (text[k] == '"') {
                    if (k + 1 < text.size() && text[k + 1] == '"') {
                        item.push_back('"');
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                item.push_back(text[k++]);
            }
        } else {
            const std::size_t start = k;
            while (k < text.size() && static_cast<unsigned char>(text[k]) > 32 && text[k] != ',')
                ++k;
            item.assign(text.substr(start, k - start));
        }
        items.push_back(std::move(item));
        while (isBlank(k))
            ++k;
        if (k < text.size() && text[k] == ',') {
            // Only a comma that is the very last character adds the empty item: "a," gives two
            // items, "a, " gives one.
            if (k + 1 == text.size())
                items.emplace_back();
            do
                ++k;
            while (isBlank(k));
        }
    }
    return items;
}

void StripTagsInto(std::string_view text, std::string& out)
{
    // Cleared before text is read, so text must not view out.
    out.clear();
    if (text.find('<') == std::string_view::npos) { // common: nothing to strip
        out.assign(text);
        return;
    }
    thread_local std::string escaped; // kept: rows are stripped without temporaries
    escaped.clear();
    std::string_view firstPass = text;
    // Escaped runs go first. The plain pass alone would turn "\<b\>x" into "\x", because it starts
    // at the "<" and leaves the backslash before it.
    if (text.find("\\<") != std::string_view::npos) {
        escaped.reserve(text.size());
        removeRuns(text, "\\<", "\\>", escaped);
        firstPass = escaped;
    }
    out.reserve(firstPass.size());
    removeRuns(firstPass, "<", ">", out);
}

std::string StripTags(std::string_view text)
{
    std::string out;
    StripTagsInto(text, out);
    return out;
}

std::string CleanBody(std::string_view text)
{
    std::string withoutClicks;
    withoutClicks.reserve(text.size());
    // Only a real line feed stops a run, so an attribute holding the escaped pair is still removed
    // whole.
    removeRuns(text, "onclick=\"", "\"", withoutClicks);
    std::string out;
    out.reserve(withoutClicks.size());
    constexpr std::string_view crlf = "\\r\\n";
    std::size_t pos = 0;
    // One pass over the text: a pair that forms only by removing another one stays.
    for (std::size_t at; (at = withoutClicks.find(crlf, pos)) != std::string::npos; pos = at + crlf.size())
        out.append(withoutClicks, pos, at - pos);
    out.append(withoutClicks, pos);
    return out;
}

ConvPreview ReadMessageInfo(ElementList& elements)
{
    ConvPreview record;
    // Reads happen before any piece is erased, so the element numbers here are those of the list
    // as it arrived.
    record.Raw1 = elements.at(1);
    record.MessageId = elements.at(2);
    record.Sender = elements.at(5);
    record.Raw6 = elements.at(6);
    record.Receiver = elements.at(7);
    record.Raw9 = elements.at(9);
    record.Raw12 = elements.at(12);
    record.Date = elements.at(8);
    record.Raw13 = elements.at(13);
    record.Subject = elements.at(14);
    record.Snippet = elements.at(15);
    record.Starred = elements.at(3) == "1";

    // An own copy, so that it can grow and outlast the erased pieces. "[]" skips the block and
    // leaves Attachments empty, which MakeMessageRow turns into a row without attachments.
    std::string merged(elements.at(16));
    if (merged != "[]") {
        // A nested attachment array was split at its commas: join the pieces up to the one that
        // ends in "]]" with no earlier "]]" (a one-character piece also ends it).
        for (std::size_t n = 17; n < elements.size(); ++n) {
            const std::string_view piece = elements[n];
            merged += ',';
            merged += piece;
            const std::size_t at = piece.find("]]");
            // Counted from 1, with 0 for none. "b]]" gives 2, and 2 + 1 is its length, so it
            // closes the array; "]]b" gives 1 and does not.
            const std::size_t position = at == std::string_view::npos ? 0 : at + 1;
            if (position + 1 == piece.size()) {
                // Removes pieces 17 to n: with n = 18 that is two. When no piece closes the array,
                // all are merged and the list keeps them.
                elements.erase(17, n - 16);
                break;
            }
        }
        record.Attachments = ReadCommaText(merged);
    }
    return record;
}

Conversation ReadConversationHeader(const ElementList& elements)
{
    Conversation header;
    header.Tag = 4;
    header.Subject = elements.at(1);
    // The highest element read; once it is there, the reads of 0 and 4 cannot fail.
    header.MessageCount = elements.at(7);
    header.ThreadId = elements.at(0);
    header.Labels = elements.at(4);
    header.Flag = false;
    return header;
}

MessageRow MakeMessageRow(const ConvPreview& record, const core::CodePage& codePage)
{
    MessageRow row;
    // Tags are stripped before widening, as StripTags works on code-page bytes.
    row.Sender = widen(StripTags(record.Sender), codePage);
    row.Receiver = widen(StripTags(record.Receiver), codePage);
    row.Subject = StripTags(record.Subject);
    row.Snippet = StripTags(record.Snippet);
    row.MessageId = StripTags(record.MessageId);
    row.Date = StripTags(record.Date);
    row.Filled = true;
    row.Unread = false;
    row.HasAttachments = !record.Attachments.empty();
    row.Starred = record.Starred;
    return row;
}

void AddMessageRow(ElementList& elements, MessageRowSink* sink, const core::CodePage& codePage)
{
    // Outside the try block, so that a list error reaches the caller instead of dropping one row.
    const ConvPreview record = ReadMessageInfo(elements); // too short: the page's parse ends here
    MessageRow row;
    try {
        row = MakeMessageRow(record, codePage);
    } catch (const std::exception&) {
        return; // a row that cannot be filled is left out; the page goes on
    }
    // Also outside the try block: an exception from the sink passes on.
    if (sink)
        sink->appendMessageRow(std::move(row));
}

void AddBodyLine(const ElementList& elements, BodyLinesSink* sink)
{
    // Element 0 is read before the sink is tested, so an empty list fails even without a sink.
    std::string line = CleanBody(elements.at(0));
    if (sink)
        sink->appendBodyLine(std::move(line));
}

// ---------------------------------------------------------------------------------------------
// Printers for readable test failures

void PrintTo(const mailpreview& r, std::ostream* os)
{
    *os << "mailpreview{";
    // Fields are listed by hand, while operator== compares all of them. A new field needs a line
    // here, or two unequal records can print alike.
    printField(os, "ThreadId", r.ThreadId);
    printField(os, "Unread", r.Unread);
    printField(os, "Starred", r.Starred);
    printField(os, "Date", r.Date);
    printField(os, "SenderHtml", r.SenderHtml);
    printField(os, "SenderId", r.SenderId);
    printField(os, "Element5", r.Element5);
    printField(os, "Subject", r.Subject);
    printField(os, "Snippet", r.Snippet);
    printField(os, "Labels", r.Labels);
    printField(os, "Attachments", r.Attachments);
    printField(os, "Element10", r.Element10);
    *os << " }";
}

void PrintTo(const ThreadRow& r, std::ostream* os)
{
    *os << "ThreadRow{";
    printField(os, "From", r.From);
    printField(os, "ReplyTo", r.ReplyTo);
    printField(os, "Subject", r.Subject);
    printField(os, "Snippet", r.Snippet);
    printField(os, "ThreadId", r.ThreadId);
    printField(os, "Date", r.Date);
    printField(os, "Filled", r.Filled);
    printField(os, "Unread", r.Unread);
    printField(os, "HasAttachments", r.HasAttachments);
    printField(os, "Starred", r.Starred);
    printField(os, "Labels", r.Labels);
    *os << " }";
}

void PrintTo(const ConvPreview& r, std::ostream* os)
{
    *os << "ConvPreview{";
    printField(os, "Raw1", r.Raw1);
    printField(os, "MessageId", r.MessageId);
    printField(os, "Starred", r.Starred);
    printField(os, "Sender", r.Sender);
    printField(os, "Raw6", r.Raw6);
    printField(os, "Receiver", r.Receiver);
    printField(os, "Raw9", r.Raw9);
    printField(os, "Raw12", r.Raw12);
    printField(os, "Date", r.Date);
    printField(os, "Raw13", r.Raw13);
    printField(os, "Subject", r.Subject);
    printField(os, "Snippet", r.Snippet);
    printField(os, "Attachments", r.Attachments);
    *os << " }";
}

// Tag is streamed directly and stays unquoted; the printField template would put the number in
// quotes.
void PrintTo(const Conversation& r, std::ostream* os)
{
    *os << "Conversation{ Tag=" << r.Tag;
    printField(os, "Subject", r.Subject);
    printField(os, "MessageCount", r.MessageCount);
    printField(os, "ThreadId", r.ThreadId);
    printField(os, "Labels", r.Labels);
    printField(os, "Flag", r.Flag);
    *os << " }";
}

void PrintTo(const MessageRow& r, std::ostream* os)
{
    *os << "MessageRow{";
    printField(os, "Sender", r.Sender);
    printField(os, "Receiver", r.Receiver);
    printField(os, "Subject", r.Subject);
    printField(os, "Snippet", r.Snippet);
    printField(os, "MessageId", r.MessageId);
    printField(os, "Date", r.Date);
    printField(os, "Filled", r.Filled);
    printField(os, "Unread", r.Unread);
    printField(os, "HasAttachments", r.HasAttachments);
    printField(os, "Starred", r.Starred);
    *os << " }";
}

} // namespace tarnbox::protocol
