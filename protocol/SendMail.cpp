#include "SendMail.h"

#include "SignIn.h"
#include "ThreadActions.h"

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

SendMailOutcome Failed(std::string text)
{
    return Outcome(SendMailOutcome::Kind::Failed, "Send Failed", std::move(text));
}

// Judges an answer that arrived: a success status, and the "sr" answer's flag when there is one.
SendMailOutcome Judge(const core::TDM& dm, const core::RawResponse& raw, const std::string& url)
{
    std::string text;
    try {
        text = core::ResponseToText(raw.bytes, dm.codePage());
    } catch (const core::EncodingError& e) {
        return Failed("The answer of the mail service cannot be read (" + std::string(e.what()) +
                      "). The message may have been sent: look in the Sent folder before sending it again.");
    }
    SendMailOutcome outcome;
    try {
        // The "sr" answer: compose id, success flag, message.
        const auto answer = FindAnswerPack(text, "sr");
        if (answer && !(answer->size() > 1 && (*answer)[1] == "1"))
            outcome = Failed(answer->size() > 2 && !(*answer)[2].empty() ? (*answer)[2]
                                                                         : "The mail service refused the message.");
        else if (raw.status < 200 || raw.status >= 300)
            outcome = Failed(core::HostOf(url) + " answered HTTP " + std::to_string(raw.status) + ".");
        else
            outcome = Outcome(SendMailOutcome::Kind::Completed, "Completed", "Send Mail Completed.");
    } catch (const std::runtime_error& e) {
        outcome = Failed(e.what());
    }
    outcome.response = std::move(text);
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
    text("cmid", "1");
    text("at", std::string(token));
    if (message.Attachment) {
        core::FormPart file;
        file.name = "file0";
        file.filePath = message.Attachment->path;
        file.fileName = std::filesystem::path(message.Attachment->path).filename().string();
        file.contentType = message.Attachment->contentType;
        parts.push_back(std::move(file));
    }
    return parts;
}

SendMailOutcome SendMail(core::TDM& dm, const MailMessage& message)
{
    if (!dm.Connected)
        return Outcome(SendMailOutcome::Kind::ConnectRequired, "Connect Required", "Please connect to Gmail first.");

    if (message.Attachment) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(message.Attachment->path, ec))
            return Failed("The attachment " + message.Attachment->path +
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
            outcome = Judge(dm, dm.Perform(request), request.url);
            break;
        } catch (const core::TransferError& e) {
            // Only a try that cannot have reached the service may be repeated.
            if (!e.connectPhase()) {
                outcome = Failed(std::string(e.what()) +
                                 ". The message may have been sent: look in the Sent folder before sending it again.");
                break;
            }
            if (tries >= kMaxTries) {
                outcome = Failed("Server Busy. Please try again later.");
                break;
            }
        }
    }
    outcome.tries = tries;

    if (message.Attachment) {
        std::error_code ignored; // a file already gone is what we want
        std::filesystem::remove(message.Attachment->path, ignored);
    }
    return outcome;
}

} // namespace tarnbox::protocol
