#pragma once

#include "AnswerPack.h"
#include "core/tbDM.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::protocol {

// The commands that change a whole thread on the mail service. AddLabel and RemoveLabel name
// their label beside the action.
enum class ThreadAction {
    Trash,
    MarkRead,
    MarkUnread,
    Star,
    Unstar,
    Archive,
    MoveToInbox,
    Spam,
    NotSpam,
    DeleteForever,
    Untrash, // out of the Trash, back where it was (Undo of Trash)
    AddLabel,
    RemoveLabel,
};

// "tr", "rd", "ur", "st", "xst", "rc_^i", "ib", "sp", "us", "dl", "untrash", "ac_", "rc_".
std::string_view ThreadActionCode(ThreadAction action);

// The action that takes this one back (Archive: Move to Inbox, Trash: Untrash, a label on: off,
// ...); none for those nothing takes back as they were (Move to Inbox, Not Spam, Untrash, Delete
// Forever).
std::optional<ThreadAction> OppositeAction(ThreadAction action);

// A label name the service takes: 1 to 40 bytes, not starting with "^" (the system labels).
// Otherwise the text to show, else empty.
std::string LabelNameProblem(std::string_view name);

// MailBaseURL + "?search=query&q=&viewtl&start=0".
std::string ThreadActionURL(std::string_view mailBaseUrl);

// "act=<code>&t=<thread id>&vp=&at=<token>"; the thread id is percent-encoded so that it can
// add no fields of its own (the service's ids are unchanged by it).
// For AddLabel and RemoveLabel the label (percent-encoded) follows the code.
std::string ThreadActionForm(ThreadAction action, std::string_view threadId, std::string_view token,
                             std::string_view label = {});

struct ThreadActionOutcome
{
    enum class Kind {
        Applied,   // the service's "ar" answer reports success: change the row
        Refused,   // the "ar" answer says it did not do it
        Failed,    // no "ar" answer: the request failed, or something else came back
        SignedOut, // the session has expired (401, or the request ended on the sign-in box)
    };
    Kind kind = Kind::Failed;
    Failure failure = Failure::None; // for Failed
    std::string message;             // the service's message, or why it failed (code-page text)
    long status = 0;                 // HTTP status of the answer, 0 without one

    bool applied() const { return kind == Kind::Applied; }
};

// Posts one thread action with TDM::CookieString and its action token. The caller keeps its own
// target row and changes it only when the outcome is Applied.
ThreadActionOutcome PostThreadAction(core::TDM& dm, ThreadAction action, std::string_view threadId,
                                     const core::TransferControl& control = {}, std::string_view label = {});

// Posts a form that the service answers with an "ar" pack (fields already encoded, token included).
ThreadActionOutcome PostActionForm(core::TDM& dm, std::string url, std::string fields,
                                   const core::TransferControl& control = {});

} // namespace tarnbox::protocol
