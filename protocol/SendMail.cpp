#include "SendMail.h"

#include "AnswerPack.h"
#include "SignIn.h"
#include "UrlEncode.h"

#include <sodium.h>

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
    text("cmid", message.ComposeId.empty() ? std::string("1") : message.ComposeId);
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

std::string NewComposeId()
{
    if (sodium_init() < 0) // safe to call again, and from any thread
        throw std::runtime_error("The random number source could not be started.");
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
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

AskSentOutcome AskSent(core::TDM& dm, std::string_view composeId, const core::TransferControl& control)
{
    AskSentOutcome outcome;
    if (!dm.Connected) {
        outcome.text = "Please connect to Gmail first.";
        return outcome;
    }
    core::TransferRequest request;
    request.url = dm.MailBaseURL + "?view=sr&cmid=" + PercentEncode(composeId);
    request.includeHeaders = true;
    request.cookie = dm.CookieString;
    request.sessionPage = true;
    core::FetchedPage page;
    try {
        page = dm.Fetch(request, control);
    } catch (const core::TransferError& e) {
        outcome.failure = e.limit() == core::TransferLimit::None ? Failure::Unreachable : Failure::Unreadable;
        outcome.text = e.what();
        return outcome;
    } catch (const core::EncodingError& e) {
        outcome.failure = Failure::Unreadable;
        outcome.text = e.what();
        return outcome;
    }
    outcome.status = page.status;
    const AnswerVerdict verdict = JudgeAnswer(dm, page, "sr", request.url);
    outcome.text = verdict.message;
    outcome.failure = verdict.failure;
    std::optional<std::vector<std::string>> pack;
    try {
        pack = FindAnswerPack(page.text, "sr");
    } catch (const std::runtime_error&) {
    }
    // An answer about another id answers nothing (a service that ignores the question).
    const bool aboutThis = pack && !pack->empty() && (*pack)[0] == composeId;
    switch (verdict.kind) {
    case AnswerVerdict::Kind::Done:
        if (aboutThis) {
            outcome.kind = AskSentOutcome::Kind::Taken;
            outcome.threadId = pack->size() > 3 ? (*pack)[3] : std::string();
        } else {
            outcome.failure = Failure::Unreadable;
            outcome.text = core::HostOf(request.url) + " did not answer about this message.";
        }
        break;
    case AnswerVerdict::Kind::Refused:
        if (page.status == 404 && aboutThis) {
            outcome.kind = AskSentOutcome::Kind::NotTaken;
        } else {
            outcome.failure = Failure::HttpStatus;
        }
        break;
    case AnswerVerdict::Kind::SignedOut:
        outcome.kind = AskSentOutcome::Kind::SignedOut;
        break;
    case AnswerVerdict::Kind::Failed:
        break;
    }
    return outcome;
}

} // namespace tarnbox::protocol
