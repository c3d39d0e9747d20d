#include "SendMail.h"

#include "AnswerPack.h"
#include "SignIn.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tarnbox::protocol {

namespace {

constexpr int kMaxTries = 5;
constexpr long kSendTimeoutSeconds = 5000;

SendMailOutcome Outcome(SendMailOutcome::Kind kind, std::string caption, std::string text)
{
    SendMailOutcome outcome;
    outcome.kind = kind;
    outcome.caption = std::move(caption);
    outcome.text = std::move(text);
    return outcome;
}

SendMailOutcome Failed(Failure failure, std::string text)
{
    SendMailOutcome outcome = Outcome(SendMailOutcome::Kind::Failed, "Send Failed", std::move(text));
    outcome.failure = failure;
    return outcome;
}

constexpr std::string_view kMaybeSent =
    ". The message may have been sent: look in the Sent folder before sending it again.";

// Judges an answer that arrived: completed only on the "sr" answer's success flag.
SendMailOutcome Judge(const core::TDM& dm, core::RawResponse raw, const std::string& url)
{
    core::FetchedPage page{{}, raw.status, std::move(raw.finalUrl)};
    try {
        page.text = core::ResponseToText(std::move(raw.bytes), dm.codePage());
    } catch (const core::EncodingError& e) {
        return Failed(Failure::Unreadable, "The answer of the mail service cannot be read (" + std::string(e.what()) +
                                               ")" + std::string(kMaybeSent));
    }
    const AnswerVerdict verdict = JudgeAnswer(dm, page, "sr", url);
    SendMailOutcome outcome;
    switch (verdict.kind) {
    case AnswerVerdict::Kind::Done:
        outcome = Outcome(SendMailOutcome::Kind::Completed, "Completed", "Send Mail Completed.");
        break;
    case AnswerVerdict::Kind::Refused:
        outcome = Outcome(SendMailOutcome::Kind::Refused, "Send Failed", verdict.message);
        break;
    case AnswerVerdict::Kind::SignedOut:
        outcome = Outcome(SendMailOutcome::Kind::SignedOut, "Send Failed", verdict.message);
        break;
    case AnswerVerdict::Kind::Failed:
        outcome = Failed(verdict.failure,
                         verdict.message.ends_with('.')
                             ? verdict.message.substr(0, verdict.message.size() - 1) + std::string(kMaybeSent)
                             : verdict.message + std::string(kMaybeSent));
        break;
    }
    outcome.status = page.status;
    outcome.response = std::move(page.text);
    return outcome;
}

} // namespace

std::vector<core::FormPart> ComposeFormParts(const MailMessage& message, std::string_view token)
{
    std::vector<core::FormPart> parts;
    const auto text = [&parts](std::string name, std::string data) {
        core::FormPart part;
        part.name = std::move(name);
        part.data = std::move(data);
        parts.push_back(std::move(part));
    };
    text("view", "sm");
    text("msgbody", Utf16ToUtf8(message.Body));
    text("to", message.To);
    text("subject", Utf16ToUtf8(message.Subject));
    text("cc", message.Cc);
    if (!message.Bcc.empty())
        text("bcc", message.Bcc);
    text("cmid", "1");
    text("at", std::string(token));
    if (!message.ThreadId.empty())
        text("th", message.ThreadId);
    if (!message.MessageId.empty())
        text("rm", message.MessageId);
    for (std::size_t i = 0; i < message.Attachments.size(); ++i) {
        const MailAttachment& attachment = message.Attachments[i];
        core::FormPart file;
        file.name = "file" + std::to_string(i);
        file.filePath = attachment.path;
        file.fileName = std::filesystem::path(attachment.path).filename().string();
        file.contentType = attachment.contentType;
        parts.push_back(std::move(file));
    }
    return parts;
}

SendMailOutcome SendMail(core::TDM& dm, const MailMessage& message, const core::TransferControl& control)
{
    if (!dm.Connected)
        return Outcome(SendMailOutcome::Kind::ConnectRequired, "Connect Required", "Please connect to Gmail first.");

    for (const MailAttachment& attachment : message.Attachments) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(attachment.path, ec))
            return Failed(Failure::None, "The attachment " + attachment.path +
                                             " is no longer there. Attach the file again and send once more.");
    }

    core::TransferRequest request;
    request.url = dm.MailBaseURL;
    request.includeHeaders = true;
    request.cookie = dm.CookieString;
    request.timeoutSeconds = kSendTimeoutSeconds;
    request.multipart = ComposeFormParts(message, ExtractActionToken(dm.CookieString));

    SendMailOutcome outcome;
    int tries = 0;
    for (;;) {
        ++tries;
        try {
            // Never stopped once begun: a half-sent message is worse than a late one.
            outcome = Judge(dm, dm.Perform(request, core::TransferControl{{}, control.progress}), request.url);
            break;
        } catch (const core::TransferError& e) {
            // Only a try that cannot have reached the service may be repeated.
            if (!e.connectPhase()) {
                outcome = Failed(Failure::Unreachable, std::string(e.what()) + std::string(kMaybeSent));
                break;
            }
            if (tries >= kMaxTries) {
                outcome = Failed(Failure::Unreachable, "Server Busy. Please try again later.");
                break;
            }
        }
    }
    outcome.tries = tries;

    for (const MailAttachment& attachment : message.Attachments) {
        std::error_code ignored; // a file already gone is what we want
        std::filesystem::remove(attachment.path, ignored);
    }
    return outcome;
}

} // namespace tarnbox::protocol
