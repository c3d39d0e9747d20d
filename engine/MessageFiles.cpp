// The operations that fetch one message's files: an attachment saved to disk, the source shown.
#include "Worker.h"

#include "core/SaveFile.h"
#include "protocol/MessageSource.h"

namespace tarnbox::engine::detail {

namespace {

using Kind = Outcome::Kind;
using Reason = Outcome::Reason;

Outcome Failure(Reason reason, std::string message, long status = 0)
{
    return Outcome{Kind::Failed, reason, status, std::move(message), {}};
}

// One GET of the mail service answered as raw bytes (neither view is a data page). An outcome
// instead when the answer is not the thing asked for.
std::optional<Outcome> FetchRaw(Run& run, Session& session, const std::string& url, core::RawResponse& response)
{
    core::TransferRequest request;
    request.url = url;
    request.cookie = session.cookieBuffer;
    try {
        response = session.dm.Perform(request, run.control());
    } catch (const core::TransferCancelled&) {
        return Outcome{Kind::Cancelled, Reason::None, 0, {}, {}};
    } catch (const core::TransferError& e) {
        return Failure(Reason::Unreachable, e.what());
    }
    if (session.dm.IsSignInAddress(response.finalUrl))
        return SignedOut(run, session);
    if (response.status == 404)
        return Failure(Reason::HttpStatus, "The mail service has no such message or attachment.", response.status);
    if (response.status >= 400 || response.status < 200)
        return Failure(Reason::HttpStatus,
                       core::HostOf(url) + " answered HTTP " + std::to_string(response.status) + ".", response.status);
    if (run.cancelled())
        return Outcome{Kind::Cancelled, Reason::None, 0, {}, {}};
    return std::nullopt;
}

} // namespace

Outcome RunDownload(Run& run, Session& session, const std::string& messageId, const std::string& attachmentId,
                    const std::filesystem::path& target, std::string* kept)
{
    core::RawResponse response;
    if (auto failed = FetchRaw(run, session,
                               protocol::AttachmentAddress(session.dm.MailBaseURL, messageId, attachmentId), response))
        return *failed;
    try {
        core::SaveFileAtomically(target, response.bytes);
    } catch (const core::SaveError& e) {
        return Failure(Reason::LocalFile, e.what());
    }
    if (kept != nullptr)
        *kept = std::move(response.bytes);
    return Outcome{Kind::Done, Reason::None, 0, "Saved " + target.filename().string(), {}};
}

Outcome RunOriginal(Run& run, Session& session, const std::string& messageId)
{
    core::RawResponse response;
    if (auto failed = FetchRaw(run, session, protocol::OriginalAddress(session.dm.MailBaseURL, messageId), response))
        return *failed;
    std::vector<std::string> lines;
    try {
        lines = core::ReadResponseText(response.bytes, session.dm.codePage());
    } catch (const core::EncodingError& e) {
        return Failure(Reason::Unreadable, std::string("The message source cannot be read: ") + e.what());
    }
    // The source keeps its lines, unlike a data page whose line breaks are dropped.
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    run.deliver(report::PageText{std::move(text)});
    return Outcome{Kind::Done, Reason::None, 0, {}, {}};
}

} // namespace tarnbox::engine::detail
