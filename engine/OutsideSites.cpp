// The requests to the outside sites: the invitation service and the maker's site. They use the
// worker's transport only; the session (cookies, token, Connected) is none of their business.
#include "Worker.h"

#include "protocol/UrlEncode.h"

#include <algorithm>

namespace tarnbox::engine::detail {

namespace {

using Kind = Outcome::Kind;
using Reason = Outcome::Reason;

// The invitation service may hang; one poll must not hold the mail operations queued behind it for long.
constexpr long kInviteTimeoutSeconds = 30;
// The start-up update check must never keep a sign-in waiting for more than a moment.
constexpr long kHistoryTimeoutSeconds = 5;

core::TransferRequest InviteRequest(const Session& session)
{
    core::TransferRequest request;
    request.url = session.dm.config().inviteServiceUrl();
    request.referer = request.url;
    request.userAgent = session.dm.UserAgent;
    request.includeHeaders = true;
    request.followRedirects = false; // the cookies are on the first answer
    request.reportProgress = false;
    request.timeoutSeconds = kInviteTimeoutSeconds;
    return request;
}

// The answer as the window reads it: bytes as they came, the line breaks removed.
Outcome DeliverInviteAnswer(Run& run, Session& session, const core::TransferRequest& request)
{
    core::RawResponse raw;
    try {
        raw = session.dm.Perform(request, run.control());
    } catch (const core::TransferCancelled&) {
        return Outcome{Kind::Cancelled, Reason::None, 0, {}, {}};
    } catch (const core::TransferError& e) {
        return Outcome{Kind::Failed, Reason::Unreachable, 0, e.what(), {}};
    }
    std::string text = std::move(raw.bytes);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    run.pageText(text);
    return Outcome{Kind::Done, Reason::None, raw.status, {}, {}};
}

} // namespace

Outcome RunInvitePage(Run& run, Session& session)
{
    return DeliverInviteAnswer(run, session, InviteRequest(session));
}

Outcome RunInvitePoll(Run& run, Session& session, const std::string& cookie, const std::string& address)
{
    core::TransferRequest request = InviteRequest(session);
    request.post = true;
    // Encoded, so that a "+" or "&" in the address arrives as typed.
    request.postFields = "email=" + protocol::PercentEncode(address);
    request.cookie = cookie;
    return DeliverInviteAnswer(run, session, request);
}

Outcome RunHistoryPage(Run& run, Session& session)
{
    core::TransferRequest request;
    request.url = session.dm.config().historyPageUrl();
    request.userAgent = session.dm.UserAgent;
    request.reportProgress = false;
    request.timeoutSeconds = kHistoryTimeoutSeconds;
    const std::string host = core::HostOf(request.url);
    core::RawResponse raw;
    std::vector<std::string> lines;
    try {
        raw = session.dm.Perform(request, run.control());
        lines = core::ReadResponseText(raw.bytes, session.dm.codePage());
    } catch (const core::TransferCancelled&) {
        return Outcome{Kind::Cancelled, Reason::None, 0, {}, {}};
    } catch (const core::TransferError& e) {
        return Outcome{Kind::Failed, Reason::Unreachable, 0, e.what(), {}};
    } catch (const core::EncodingError& e) {
        return Outcome{Kind::Failed,
                       Reason::Unreadable,
                       raw.status,
                       "The history page of " + host + " cannot be read: " + e.what(),
                       {}};
    }
    if (raw.status >= 400)
        return Outcome{Kind::Failed,
                       Reason::HttpStatus,
                       raw.status,
                       host + " answered HTTP " + std::to_string(raw.status) + ".",
                       {}};
    std::string page;
    for (const std::string& line : lines) {
        page += line;
        page += '\n';
    }
    run.pageText(page);
    return Outcome{Kind::Done, Reason::None, raw.status, {}, {}};
}

} // namespace tarnbox::engine::detail
