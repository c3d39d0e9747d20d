// The contacts operations: the contacts page read whole, and the contact form.
#include "Worker.h"

#include "protocol/Contacts.h"

namespace tarnbox::engine::detail {

Outcome RunContacts(Run& run, Session& session)
{
    core::TransferRequest request;
    request.url = protocol::ContactsAddress(session.dm.MailBaseURL);
    request.reportProgress = false;
    core::FetchedPage page;
    if (auto failed = FetchMailPage(run, session, request, page))
        return *failed;
    auto contacts = protocol::ReadContacts(page.text);
    if (!contacts)
        return Outcome{Outcome::Kind::Failed,
                       Outcome::Reason::Unreadable,
                       page.status,
                       "The contacts page of " + core::HostOf(request.url) + " does not hold the contacts.",
                       {}};
    run.deliver(report::Contacts{std::move(*contacts)});
    return Outcome{};
}

Outcome RunContactEdit(Run& run, Session& session, const protocol::ContactEdit& edit)
{
    // Once posted it runs to its end, as a thread action does.
    const protocol::ThreadActionOutcome out = protocol::PostContactEdit(session.dm, edit, run.unstoppable());
    switch (out.kind) {
    case protocol::ThreadActionOutcome::Kind::Applied:
        return Outcome{Outcome::Kind::Done, Outcome::Reason::None, 0, out.message, {}};
    case protocol::ThreadActionOutcome::Kind::Refused:
        return Outcome{Outcome::Kind::Refused, Outcome::Reason::None, out.status, out.message, {}};
    case protocol::ThreadActionOutcome::Kind::SignedOut:
        return SignedOut(run, session);
    case protocol::ThreadActionOutcome::Kind::Failed:
        break;
    }
    const Outcome::Reason reason = out.failure == protocol::Failure::HttpStatus   ? Outcome::Reason::HttpStatus
                                   : out.failure == protocol::Failure::Unreadable ? Outcome::Reason::Unreadable
                                                                                  : Outcome::Reason::Unreachable;
    return Outcome{Outcome::Kind::Failed, reason, out.status, out.message, {}};
}

} // namespace tarnbox::engine::detail
