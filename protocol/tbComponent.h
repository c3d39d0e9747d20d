#pragma once

#include "DataPack.h"
#include "core/CodePage.h"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// Records built from data packs, and the rows the views show for them. Every text is in the code
// page, as the tokenizer delivers it, except the row fields that the views show as wide text.
namespace tarnbox::protocol {

// One thread of a "t" entry.
struct mailpreview
{
    std::string ThreadId;   // element 0
    bool Unread = false;    // element 1, trimmed, is "1"
    bool Starred = false;   // element 2, trimmed, is "1"
    std::string Date;       // element 3
    std::string SenderHtml; // element 4
    std::string SenderId;   // the address after the last "_user_" of element 4 that an apostrophe ends
    std::string Element5;
    std::string Subject;                  // element 6
    std::string Snippet;                  // element 7
    std::string Labels;                   // element 8 with its pieces rejoined; "0" for an empty label list
    std::vector<std::string> Attachments; // element 9 read as comma text
    std::string Element10;                // element 10, trimmed

    friend bool operator==(const mailpreview&, const mailpreview&) = default;
};
void PrintTo(const mailpreview& record, std::ostream* os);

// The record behind one row of the thread list.
struct ThreadRow
{
    std::u16string From;
    std::string ReplyTo; // the address a reply goes to: the last sender that is not the user
    std::string Subject;
    std::string Snippet;
    std::string ThreadId;
    std::string Date;
    bool Filled = false;
    bool Unread = false;
    bool HasAttachments = false;
    bool Starred = false;
    std::vector<std::string> Labels; // the user labels of element 8, in page order (no "^" system labels)

    friend bool operator==(const ThreadRow&, const ThreadRow&) = default;
};
void PrintTo(const ThreadRow& row, std::ostream* os);

// The user labels of a rejoined label element ("[^i,work,lists]"): the names between the brackets
// that do not start with "^", without empty ones.
std::vector<std::string> UserLabelsOf(std::string_view labelElement);

// One message of an "mi" entry.
struct ConvPreview
{
    std::string Raw1;                     // element 1
    std::string MessageId;                // element 2
    bool Starred = false;                 // element 3 is exactly "1"
    std::string Sender;                   // element 5
    std::string Raw6;                     // element 6
    std::string Receiver;                 // element 7
    std::string Raw9;                     // element 9
    std::string Raw12;                    // element 12
    std::string Date;                     // element 8
    std::string Raw13;                    // element 13
    std::string Subject;                  // element 14
    std::string Snippet;                  // element 15
    std::vector<std::string> Attachments; // element 16 with its split pieces merged, read as comma text

    friend bool operator==(const ConvPreview&, const ConvPreview&) = default;
};
void PrintTo(const ConvPreview& record, std::ostream* os);

// The conversation header of a "cs" entry. Built and dropped: nothing reads it.
struct Conversation
{
    int Tag = 0;              // 4 once built
    std::string Subject;      // element 1
    std::string MessageCount; // element 7
    std::string ThreadId;     // element 0
    std::string Labels;       // element 4
    bool Flag = false;

    friend bool operator==(const Conversation&, const Conversation&) = default;
};
void PrintTo(const Conversation& record, std::ostream* os);

// The record behind one row of the conversation list.
struct MessageRow
{
    std::u16string Sender;
    std::u16string Receiver;
    std::string Subject;
    std::string Snippet;
    std::string MessageId;
    std::string Date;
    bool Filled = false;
    bool Unread = false; // nothing in the pages says a message is unread; stays false
    bool HasAttachments = false;
    bool Starred = false;

    friend bool operator==(const MessageRow&, const MessageRow&) = default;
};
void PrintTo(const MessageRow& row, std::ostream* os);

// Builds a thread record from a "t" element list; rejoins the label pieces in place.
// Throws ListIndexError when fewer than eleven elements remain after the rejoining.
mailpreview ParseThreadEntry(ElementList& elements);

// The row for a thread record: every text through StripTags, From widened.
ThreadRow MakeThreadRow(const mailpreview& record, const core::CodePage& codePage);

// The "t" handler: parses the entry (errors pass on) and appends its row to the sink. A failure
// while the row is filled drops that row only.
void AddThreadRow(ElementList& elements, ThreadRowSink* sink, const core::CodePage& codePage);

// Removes "\<...\>" runs, then "<...>" tags (shortest runs, never across a line feed).
std::string StripTags(std::string_view text);
// The same into a caller's buffer (replaced), for loops that reuse it.
void StripTagsInto(std::string_view text, std::string& out);

// Builds a message record from an "mi" element list; removes the merged attachment pieces.
// Throws ListIndexError when the list ends before element 16.
ConvPreview ReadMessageInfo(ElementList& elements);

// Builds the header record of a "cs" element list. Throws ListIndexError below 8 elements.
Conversation ReadConversationHeader(const ElementList& elements);

// The row for a message record: every text through StripTags, Sender and Receiver widened.
MessageRow MakeMessageRow(const ConvPreview& record, const core::CodePage& codePage);

// The "mi" handler: reads the record (errors pass on) and appends its row. A failure while the
// row is filled drops that row only.
void AddMessageRow(ElementList& elements, MessageRowSink* sink, const core::CodePage& codePage);

// The "mb" handler: element 0 through CleanBody, appended as one body line.
void AddBodyLine(const ElementList& elements, BodyLinesSink* sink);

// A body chunk without its onclick="..." attributes and its escaped CR LF pairs (backslash r backslash n).
std::string CleanBody(std::string_view text);

// Comma text: items split at commas and at blanks and control characters; an item in double
// quotes keeps them, a doubled quote inside stands for one. A trailing comma adds an empty item.
std::vector<std::string> ReadCommaText(std::string_view text);

// Without leading and trailing characters of codes 0 to 32.
std::string_view TrimControls(std::string_view text) noexcept;

} // namespace tarnbox::protocol
