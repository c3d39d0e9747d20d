#pragma once

#include "Failure.h"
#include "core/CodePage.h"
#include "core/tbDM.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::protocol {

// A file sent as a "fileN" part: its content, announced under the path's last component.
struct MailAttachment
{
    std::string path;
    std::string contentType = "image/png";
};

// The message as the compose window holds it. Body and Subject are UTF-16 (sent as UTF-8);
// To, Cc and Bcc are code-page text, sent byte for byte as typed. A reply names its thread and the
// message it answers, so the service files it with them.
struct MailMessage
{
    std::u16string Body;
    std::string To;
    std::u16string Subject;
    std::string Cc;
    std::vector<MailAttachment> Attachments; // file0, file1, ... in this order
    std::string ThreadId;                    // "th"; empty for a new message
    std::string MessageId;                   // "rm"; empty when no message is answered
    std::string Bcc;                         // sent only when not empty
    std::string ComposeId;                   // "cmid": the message's identity; empty sends "1" as the 2004 page did
};

struct SendMailOutcome
{
    enum class Kind {
        ConnectRequired, // not signed in: nothing was sent
        Completed,       // the service's "sr" answer reports success
        Refused,         // the "sr" answer reports that it did not send: text is its message
        Failed,          // no "sr" answer, or no answer at all: see text
        SignedOut,       // the session has expired (401, or the post ended on the sign-in box)
    };
    Kind kind = Kind::Failed;
    Failure failure = Failure::None; // for Failed
    long status = 0;                 // HTTP status of the answer, 0 without one
    std::string caption;             // "Connect Required", "Completed" or "Send Failed"
    std::string text;                // the message box's text
    std::string response;            // the answer read back (headers and body); empty when none was read
    int tries = 0;                   // posts attempted

    bool completed() const { return kind == Kind::Completed; }
};

using core::Utf16ToUtf8;

// The compose form's parts in order: view, msgbody, to, subject, cc, then bcc when the message has
// one, cmid, at, then th and rm when the message has them, and file0 ... fileN for its attachments.
std::vector<core::FormPart> ComposeFormParts(const MailMessage& message, std::string_view token);

// A new compose id: 32 hex digits of libsodium's randombytes, made once when a message is kept to
// be sent, so the service takes it once however often it is posted.
std::string NewComposeId();

// Posts the compose form to TDM::MailBaseURL with TDM::CookieString and its action token.
// Tries again (up to five posts) only when a try never reached the service, so a message is
// never posted twice. The attachment files are removed once the outcome is final. The caller shows
// the outcome's message box. The control's stop token is not used: a post is never cut short.
SendMailOutcome SendMail(core::TDM& dm, const MailMessage& message, const core::TransferControl& control = {});

struct AskSentOutcome
{
    enum class Kind {
        Taken,     // a send took the compose id: the message was delivered, do not post it again
        NotTaken,  // no send took it: posting it again delivers it once
        Failed,    // no answer to the question (see text): nothing is known, ask again later
        SignedOut, // the session has expired
    };
    Kind kind = Kind::Failed;
    Failure failure = Failure::None;
    std::string threadId; // for Taken: the thread the send filed the message in
    std::string text;     // the service's message, or why there was no answer
    long status = 0;
};

// Asks the service whether a send took the compose id: GET ?view=sr&cmid=ID, answered with the
// "sr" pack of the send that took it (success 1), or success 0 with 404 when none did.
AskSentOutcome AskSent(core::TDM& dm, std::string_view composeId, const core::TransferControl& control = {});

} // namespace tarnbox::protocol
