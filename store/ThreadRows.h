#pragma once
// A kept thread's row as the listings and the searches read it: the columns in order, and the row
// they make.
#include "Labels.h"
#include "Sqlite.h"

#include "core/CodePage.h"
#include "protocol/tbComponent.h"

namespace tarnbox::store {

// Selected from the threads table as t, in this order.
inline constexpr const char* kThreadRowColumns =
    "t.id, t.sender, t.reply_to, t.subject, t.snippet, t.date, t.unread, t.starred, t.attachments, t.labels";

// The row of a statement that selected kThreadRowColumns first.
inline protocol::ThreadRow ThreadRowOf(const Query& q)
{
    protocol::ThreadRow row;
    row.ThreadId = q.text(0);
    row.From = core::CodePage::system().toUtf16(q.text(1));
    row.ReplyTo = q.text(2);
    row.Subject = q.text(3);
    row.Snippet = q.text(4);
    row.Date = q.text(5);
    row.Unread = q.integer(6) != 0;
    row.Starred = q.integer(7) != 0;
    row.HasAttachments = q.integer(8) != 0;
    row.Labels = SplitLabels(q.text(9));
    row.Filled = true;
    return row;
}

} // namespace tarnbox::store
