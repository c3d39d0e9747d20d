// The "t" handler: a thread entry's elements to its record and its row.
#include "Sinks.h"
#include "tbComponent.h"

#include <algorithm>
#include <exception>

namespace tarnbox::protocol {

namespace {

constexpr std::string_view kUserMark = "_user_";

bool isFlagSet(std::string_view element)
{
    return TrimControls(element) == "1";
}

// Group 1 of ".*_user_(.*?)'": on the first line that holds one, the text between the last
// "_user_" that an apostrophe follows and that apostrophe.
std::string senderIdOf(std::string_view html)
{
    std::size_t lineStart = 0;
    while (lineStart <= html.size()) {
        const std::size_t at = html.find('\n', lineStart);
        const std::size_t end = at == std::string_view::npos ? html.size() : at;
        const std::string_view line = html.substr(lineStart, end - lineStart);
        const std::size_t lastQuote = line.rfind('\'');
        if (lastQuote != std::string_view::npos && lastQuote >= kUserMark.size()) {
            const std::size_t mark = line.rfind(kUserMark, lastQuote - kUserMark.size());
            if (mark != std::string_view::npos) {
                const std::size_t idStart = mark + kUserMark.size();
                return std::string(line.substr(idStart, line.find('\'', idStart) - idStart));
            }
        }
        if (end == html.size())
            break;
        lineStart = end + 1;
    }
    return {};
}

// The address a reply goes to: the last author of the sender list whose name is not "me" (the
// user), else the last author. A view of html; scratch holds each name while it is read.
std::string_view replyAddressOf(std::string_view html, std::string& scratch)
{
    std::string_view fallback;
    std::string_view chosen;
    std::size_t mark = html.find(kUserMark);
    while (mark != std::string_view::npos) {
        const std::size_t idStart = mark + kUserMark.size();
        const std::size_t quote = html.find('\'', idStart);
        if (quote == std::string_view::npos)
            break;
        const std::string_view address = html.substr(idStart, quote - idStart);
        const std::size_t next = html.find(kUserMark, quote);
        std::string_view name = html.substr(quote, next == std::string_view::npos ? next : next - quote);
        const std::size_t open = name.find('>');
        name = open == std::string_view::npos ? std::string_view() : name.substr(open + 1);
        StripTagsInto(name, scratch);
        std::string_view text = scratch;
        if (const std::size_t count = text.find(" ("); count != std::string_view::npos)
            text = text.substr(0, count); // " (3)": the message count after the last name
        while (!text.empty() && (text.back() == ',' || text.back() == ' '))
            text.remove_suffix(1);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        if (!address.empty()) {
            fallback = address;
            if (text != "me")
                chosen = address;
        }
        mark = next;
    }
    return chosen.empty() ? fallback : chosen;
}

// Where the first "]" stands (counted from 1; 0 when there is none) equals the length.
bool firstCloseIsLast(std::string_view text)
{
    const std::size_t at = text.find(']');
    return at == std::string_view::npos ? text.empty() : at + 1 == text.size();
}

// Element 8 with a label list that was split at its commas joined again, up to the piece that
// closes it; the joined pieces are removed. When no piece closes it, all are appended and kept.
void rejoinLabels(ElementList& elements)
{
    const std::string_view labels = elements.at(8);
    if (TrimControls(labels) == "[]" || firstCloseIsLast(labels))
        return;
    for (std::size_t j = 9; j < elements.size(); ++j) {
        if (firstCloseIsLast(elements[j])) {
            elements.join(8, j, ',');
            return;
        }
    }
    if (elements.size() > 9) {
        std::string all(labels);
        for (std::size_t j = 9; j < elements.size(); ++j) {
            all += ',';
            all += elements[j];
        }
        elements.set(8, all);
    }
}

// Whether element 9 read as comma text has an item: it holds a character other than a blank or
// a control character before any NUL.
bool hasCommaItems(std::string_view text)
{
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 32; });
}

// The texts a thread row is made from.
struct ThreadTexts
{
    std::string_view threadId, date, senderHtml, subject, snippet, labels;
    bool unread = false, starred = false, hasAttachments = false;
};

// Fills row from the texts with no temporary strings: only the row's own fields allocate.
void fillThreadRow(const ThreadTexts& t, const core::CodePage& codePage, ThreadRow& row)
{
    thread_local std::string scratch;
    StripTagsInto(t.threadId, row.ThreadId);
    StripTagsInto(t.senderHtml, scratch);
    row.From = codePage.toUtf16(scratch);
    row.ReplyTo = replyAddressOf(t.senderHtml, scratch);
    StripTagsInto(t.subject, row.Subject);
    StripTagsInto(t.snippet, row.Snippet);
    StripTagsInto(t.date, row.Date);
    row.Unread = t.unread;
    row.Starred = t.starred;
    row.HasAttachments = t.hasAttachments;
    row.Labels = UserLabelsOf(t.labels);
    row.Filled = true;
}

} // namespace

std::vector<std::string> UserLabelsOf(std::string_view labelElement)
{
    std::vector<std::string> labels;
    std::string_view text = TrimControls(labelElement);
    if (text.empty() || text.front() != '[')
        return labels; // "0" or a cut element: no list to read
    text.remove_prefix(1);
    if (!text.empty() && text.back() == ']')
        text.remove_suffix(1);
    // Label names cannot hold a comma, so the rejoined list splits back at its commas.
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string_view name = TrimControls(text.substr(0, comma));
        if (!name.empty() && name.front() != '^')
            labels.emplace_back(name);
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    return labels;
}

mailpreview ParseThreadEntry(ElementList& elements)
{
    mailpreview record;
    record.SenderId = senderIdOf(elements.at(4));
    record.ThreadId = elements.at(0);
    record.Unread = isFlagSet(elements.at(1));
    record.Starred = isFlagSet(elements.at(2));
    record.Date = elements.at(3);
    record.SenderHtml = elements.at(4);
    record.Element5 = elements.at(5);
    record.Subject = elements.at(6);
    record.Snippet = elements.at(7);
    rejoinLabels(elements);
    record.Labels = TrimControls(elements[8]) == "[]" ? std::string_view("0") : elements[8];
    const std::string_view attachments = elements.at(9);
    if (!attachments.empty())
        record.Attachments = ReadCommaText(attachments);
    record.Element10 = TrimControls(elements.at(10));
    return record;
}

ThreadRow MakeThreadRow(const mailpreview& record, const core::CodePage& codePage)
{
    ThreadRow row;
    fillThreadRow(ThreadTexts{record.ThreadId, record.Date, record.SenderHtml, record.Subject, record.Snippet,
                              record.Labels == "0" ? std::string_view() : std::string_view(record.Labels),
                              record.Unread, record.Starred, !record.Attachments.empty()},
                  codePage, row);
    return row;
}

void AddThreadRow(ElementList& elements, ThreadRowSink* sink, const core::CodePage& codePage)
{
    // ParseThreadEntry's reading, in its order (a list too short fails at the same position and
    // ends the page's parse), with views in place of the record's copies.
    (void)elements.at(4);
    ThreadTexts texts;
    texts.threadId = elements.at(0);
    texts.unread = isFlagSet(elements.at(1));
    texts.starred = isFlagSet(elements.at(2));
    texts.date = elements.at(3);
    texts.senderHtml = elements.at(4);
    (void)elements.at(5);
    texts.subject = elements.at(6);
    texts.snippet = elements.at(7);
    rejoinLabels(elements);
    texts.labels = elements.at(8);
    texts.hasAttachments = hasCommaItems(elements.at(9));
    (void)elements.at(10);
    ThreadRow row;
    try {
        fillThreadRow(texts, codePage, row);
    } catch (const std::exception&) {
        return; // a row that cannot be filled is left out; the page goes on
    }
    if (sink)
        sink->appendThreadRow(std::move(row));
}

} // namespace tarnbox::protocol
