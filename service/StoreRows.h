#pragma once
// The columns a listing and a conversation both read, read the same way in both.
#include "service/Store.h"

namespace tarnbox::service {

// How many characters of a body a listing reads: enough for its snippet.
constexpr std::size_t kSnippetSource = 600;

// The thread's own row: id, public_id, subject, last_date, in_inbox, in_spam, in_trash from `first` on.
inline void readThreadRow(const Query& q, int first, Thread& t)
{
    t.id = q.integer(first);
    t.publicId = q.text(first + 1);
    t.subject = q.text(first + 2);
    t.lastDate = q.integer(first + 3);
    t.inInbox = q.integer(first + 4) != 0;
    t.inSpam = q.integer(first + 5) != 0;
    t.inTrash = q.integer(first + 6) != 0;
}

// A message's sender and flags: from_name, from_addr, unread, starred, is_sent, is_draft, date.
inline void readSenderAndFlags(const Query& q, int first, Message& m)
{
    m.fromName = q.text(first);
    m.fromAddress = q.text(first + 1);
    m.unread = q.integer(first + 2) != 0;
    m.starred = q.integer(first + 3) != 0;
    m.sent = q.integer(first + 4) != 0;
    m.draft = q.integer(first + 5) != 0;
    m.date = q.integer(first + 6);
}

// An attachment's metadata: id, public_id, filename, content_type, length(data).
inline Attachment attachmentAt(const Query& q, int first)
{
    return Attachment{q.integer(first), q.text(first + 1), q.text(first + 2), q.text(first + 3), q.integer(first + 4)};
}

// The first `count` characters of a text as SQL's substr(text, 1, count) gives them: a lead
// byte of 0xC0 or more takes its continuation bytes with it, any other byte counts alone, and
// a NUL ends the text.
inline std::string_view leadingCharacters(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\0' && count > 0) {
        if (static_cast<unsigned char>(text[i++]) >= 0xC0) {
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
                ++i;
            }
        }
        --count;
    }
    return text.substr(0, i);
}

} // namespace tarnbox::service
