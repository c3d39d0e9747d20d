#pragma once

#include <QString>

namespace tarnbox::ui {

// What an answer of the invitation service means, the first matching test deciding.
enum class InviteAnswer {
    NotEnough,   // "not enough invites available": wait and ask again
    Flood,       // "flood": the cookie is to be renewed
    AlreadySent, // "Our records show that we" and "ve already sent you an invite", in any order
    Error,       // "Error"
    Invited,     // anything else
};

// Case-sensitive substring tests over the whole answer, headers included.
InviteAnswer ClassifyInviteAnswer(const QString& text);

// One answer of the invitation service as it came: header blocks, line breaks, body.
struct InviteReply
{
    QString joined; // every line joined with nothing between: what is classified, where the cookies are
    QString shown;  // the final status line and the joined body: never a header, so never a cookie
};
InviteReply ReadInviteReply(const QString& raw);

} // namespace tarnbox::ui
