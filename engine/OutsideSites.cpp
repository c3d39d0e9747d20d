// The requests to the outside sites: the invitation service and the maker's site. They run on lanes
// of their own with a TDM of their own; the session (cookies, token, Connected) is none of their business.
#include "Worker.h"

#include "protocol/UrlEncode.h"

namespace tarnbox::engine::detail {

namespace {

using Kind = Outcome::Kind;
using Reason = Outcome::Reason;

// A poll that hangs holds up only the invitation service's own lane, and Stop ends it at once.
constexpr long kInviteTimeoutSeconds = 30;
// The update check tells the user something within a few seconds, answer or not.
constexpr long kHistoryTimeoutSeconds = 5;

Outcome HttpFailure(const std::string& url, long status)
{
    return Outcome{Kind::Failed,
                   Reason::HttpStatus,
                   status,
                   core::HostOf(url) + " answered HTTP " + std::to_string(status) + ".",
                   {}};
}

core::TransferRequest InviteRequest(const core::TDM& sites)
{
    core::TransferRequest request;
    request.url = sites.config().inviteServiceUrl();
    request.referer = request.url;
    request.userAgent = sites.UserAgent;
    request.includeHeaders = true;
    request.followRedirects = false; // the cookies are on the first answer
    request.reportProgress = false;
    request.timeoutSeconds = kInviteTimeoutSeconds;
    return request;
}

// The answer as it came, headers and body, for the window to read. A status under 200 or from
// acceptedBelow up fails the request; its page is still delivered, for the window to show.
Outcome DeliverInviteAnswer(Run& run, core::TDM& sites, const core::TransferRequest& request, long acceptedBelow)
{
    core::RawResponse raw;
    try {
        raw = sites.Perform(request, run.control());
    } catch (const core::TransferCancelled&) {
        return Outcome{Kind::Cancelled, Reason::None, 0, {}, {}};
    } catch (const core::TransferError& e) {
        return Outcome{Kind::Failed, Reason::Unreachable, 0, e.what(), {}};
    }
    run.deliver(report::PageText{std::move(raw.bytes)});
    if (raw.status < 200 || raw.status >= acceptedBelow)
        return HttpFailure(request.url, raw.status);
    return Outcome{Kind::Done, Reason::None, raw.status, {}, {}};
}

} // namespace

Outcome RunInvitePage(Run& run, core::TDM& sites)
{
    // A redirect may carry the cookies; an error page carries none worth keeping.
    return DeliverInviteAnswer(run, sites, InviteRequest(sites), 400);
}

Outcome RunInvitePoll(Run& run, core::TDM& sites, const std::string& cookie, const std::string& address)
{
    core::TransferRequest request = InviteRequest(sites);
    request.post = true;
    // Encoded, so that a "+" or "&" in the address arrives as typed.
    request.postFields = "email=" + protocol::PercentEncode(address);
    request.cookie = cookie;
    // Only a page of the service itself says anything about invitations.
    return DeliverInviteAnswer(run, sites, request, 300);
}

Outcome RunHistoryPage(Run& run, core::TDM& sites)
{
    core::TransferRequest request;
    request.url = sites.config().historyPageUrl();
    request.userAgent = sites.UserAgent;
    request.reportProgress = false;
    request.timeoutSeconds = kHistoryTimeoutSeconds;
    const std::string host = core::HostOf(request.url);
    core::RawResponse raw;
    std::vector<std::string> lines;
    try {
        raw = sites.Perform(request, run.control());
        lines = core::ReadResponseText(raw.bytes, sites.codePage());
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
        return HttpFailure(request.url, raw.status);
    std::string page;
    for (const std::string& line : lines) {
        page += line;
        page += '\n';
    }
    run.deliver(report::PageText{std::move(page)});
    return Outcome{Kind::Done, Reason::None, raw.status, {}, {}};
}

} // namespace tarnbox::engine::detail
