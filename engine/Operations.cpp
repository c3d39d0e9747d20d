// The operations as the worker runs them: each ends with one outcome and delivers its rows in
// batches, nothing once it is cancelled.
#include "Worker.h"

#include "protocol/ConversationLoad.h"
#include "protocol/DataPack.h"
#include "protocol/Listing.h"
#include "protocol/Sinks.h"

#include <utility>

namespace tarnbox::engine::detail {

const std::string kSessionExpired = "Session expired. Please Connect again.";
const std::string kSignedInAgain = "Signed in again.";

namespace {

using Kind = Outcome::Kind;
using Reason = Outcome::Reason;

Outcome Done(std::string message = {})
{
    return Outcome{Kind::Done, Reason::None, 0, std::move(message), {}};
}

// httpStatus stays 0 when no HTTP answer stands behind the failure: a broken transfer gives
// Unreachable with 0, a page answered with 503 gives HttpStatus with 503.
Outcome Failed(Reason reason, std::string message, long httpStatus = 0)
{
    return Outcome{Kind::Failed, reason, httpStatus, std::move(message), {}};
}

Outcome Cancelled()
{
    return Outcome{Kind::Cancelled, Reason::None, 0, {}, {}};
}

// Translates the protocol layer's failure into the engine's own reason. The switch has no default,
// so a compiler can warn when a new enumerator is left out; None, and a value outside the
// enumeration, end as Reason::None.
Reason ReasonOf(protocol::Failure failure)
{
    switch (failure) {
    case protocol::Failure::Unreachable:
        return Reason::Unreachable;
    case protocol::Failure::HttpStatus:
        return Reason::HttpStatus;
    case protocol::Failure::Unreadable:
        return Reason::Unreadable;
    case protocol::Failure::None:
        break;
    }
    return Reason::None;
}

// Collects what a page load delivers and hands it on in batches.
class Batches final : public protocol::ThreadRowSink,
                      public protocol::MessageRowSink,
                      public protocol::BodyLinesSink,
                      public protocol::StatusTextSink
{
public:
    explicit Batches(Run& run) : run_(run) {}

    // One object serves as all four sinks, and the result holds plain pointers to it, so this
    // Batches must outlive the load that uses them.
    protocol::LoadSinks sinks() { return protocol::LoadSinks{this, this, this, this}; }

    void appendThreadRow(protocol::ThreadRow row) override
    {
        threads_.push_back(std::move(row));
        // The size is tested after the row is added, so a full batch leaves at once. With
        // batchRows at 500, a page of 1200 rows goes out as 500, 500 and, by the last flush in
        // ParsePage, 200.
        if (threads_.size() >= run_.batchRows())
            flush();
    }
    void appendMessageRow(protocol::MessageRow row) override
    {
        messages_.push_back(std::move(row));
        // flush empties all three buffers, so a full batch of messages also sends the thread rows
        // and body lines waiting beside it.
        if (messages_.size() >= run_.batchRows())
            flush();
    }
    void appendBodyLine(std::string line) override
    {
        lines_.push_back(std::move(line));
        if (lines_.size() >= run_.batchRows())
            flush();
    }
    // Status text is not held back, so it can reach the listener before rows that were collected
    // earlier.
    void setStatusText(const std::string& text) override { run_.status(text); }

    void flush()
    {
        if (!threads_.empty())
            run_.deliver(report::ThreadRows{std::exchange(threads_, {})});
        if (!messages_.empty())
            run_.deliver(report::MessageRows{std::exchange(messages_, {})});
        if (!lines_.empty())
            run_.deliver(report::BodyLines{std::exchange(lines_, {})});
    }

private:
    Run& run_;
    std::vector<protocol::ThreadRow> threads_;
    std::vector<protocol::MessageRow> messages_;
    std::vector<std::string> lines_;
};

// The cards of a conversation page, before the page's rows: the first alone as soon as it is read,
// so the reader sees it while the rest of the page is still being read, then the others in batches.
void DeliverCards(Run& run, const Session& session, const core::FetchedPage& page)
{
    std::vector<protocol::MessageCard> batch;
    bool first = true;
    protocol::ReadMessageCards(
        page.text,
        [&](protocol::MessageCard&& card) {
            batch.push_back(std::move(card));
            if (first || batch.size() >= run.batchRows()) {
                run.deliver(report::MessageCards{std::exchange(batch, {})});
                first = false;
            }
        },
        session.dm.codePage(), run.stop());
    if (!batch.empty())
        run.deliver(report::MessageCards{std::move(batch)});
}

// The thread's labels, once the whole page has been read; true when the page showed unread mail.
bool DeliverLabels(Run& run, const core::FetchedPage& page, const std::string& threadId)
{
    bool shownUnread = false;
    if (const auto labels = protocol::ReadConversationLabels(page.text, &shownUnread))
        run.deliver(report::ConversationLabels{threadId, *labels});
    return shownUnread;
}

} // namespace

Outcome SignedOut(Run&, Session& session)
{
    session.dm.Connected = false; // the status comes once no new sign-in mends it
    return Outcome{Kind::SignedOut, Reason::None, 0, kSessionExpired, {}};
}

std::optional<Outcome> FetchMailPage(Run& run, Session& session, core::TransferRequest request, core::FetchedPage& page)
{
    request.cookie = session.cookieBuffer;
    request.sessionPage = true;
    const std::string host = core::HostOf(request.url);
    try {
        page = session.dm.Fetch(request, run.control());
    } catch (const core::TransferCancelled&) {
        return Cancelled();
    } catch (const core::TransferError& e) {
        // A page cut at its size or time bound came from a service that was reached.
        return Failed(e.limit() == core::TransferLimit::None ? Reason::Unreachable : Reason::Unreadable, e.what());
    } catch (const core::EncodingError& e) {
        return Failed(Reason::Unreadable, "The answer of " + host + " cannot be read: " + e.what());
    }
    if (session.dm.IsSignInAddress(page.finalUrl))
        return SignedOut(run, session);
    if (page.status >= 400)
        return Failed(Reason::HttpStatus, host + " answered HTTP " + std::to_string(page.status) + ".", page.status);
    return std::nullopt;
}

namespace {

// Parses a fetched page into batches; a page without a single data pack is not a page of the
// mail service, so it never passes for an empty folder.
template <typename Parse>
Outcome ParsePage(Run& run, const core::FetchedPage& page, const std::string& url, Parse parse)
{
    Batches batches(run);
    std::size_t packs = 0;
    try {
        packs = parse(batches);
    } catch (const protocol::ListIndexError& e) {
        batches.flush(); // what came before the short entry stays
        return run.cancelled()
                   ? Cancelled()
                   : Failed(Reason::Unreadable, "The page of " + core::HostOf(url) + " cannot be read: " + e.what());
    } catch (const protocol::PageError& e) {
        return run.cancelled() ? Cancelled() : Failed(Reason::Unreadable, e.what());
    }
    if (run.cancelled())
        return Cancelled();
    batches.flush();
    if (packs == 0 && !page.text.empty())
        return Failed(Reason::Unreadable, "The page of " + core::HostOf(url) + " holds no mail data.");
    if (packs == 0)
        return Failed(Reason::Unreadable, core::HostOf(url) + " sent an empty page.");
    return Done();
}

} // namespace

Outcome RunSignIn(Run& run, Session& session, const CredentialSource& credentials, bool quiet)
{
    protocol::SignInHooks hooks;
    hooks.readCredentials = [&] { return credentials ? credentials() : protocol::SignInCredentials{}; };
    if (!quiet) {
        hooks.openAccountWindow = [&] { run.deliver(report::AccountWindowRequested{}); };
        hooks.status = [&](const std::string& text) { run.status(text); };
    }
    protocol::SignInOutcome out;
    try {
        out = protocol::SignIn(session.dm, hooks, run.control());
    } catch (const core::TransferCancelled&) {
        return Cancelled();
    } catch (const core::SettingsError& e) {
        return Failed(Reason::Settings, e.what()); // the status stays at "Start Connecting!"
    }
    if (out.cookieBuffer)
        session.cookieBuffer = *out.cookieBuffer;
    switch (out.kind) {
    case protocol::SignInOutcome::Kind::Connected:
        return Done(out.status);
    case protocol::SignInOutcome::Kind::MissingCredentials:
        return Failed(Reason::MissingCredentials, out.status);
    case protocol::SignInOutcome::Kind::Rejected:
        return Outcome{Kind::Refused, Reason::None, 0, out.status, {}};
    case protocol::SignInOutcome::Kind::Failed:
        break;
    }
    return Failed(ReasonOf(out.failure), out.status, out.httpStatus);
}

Outcome RunList(Run& run, Session& session, const protocol::ListTarget& target, std::int64_t start)
{
    const core::TDM& dm = session.dm;
    core::TransferRequest request;
    request.url = protocol::ListAddress(dm.MailBaseURL, target, start);
    core::FetchedPage page;
    if (auto failed = FetchMailPage(run, session, request, page))
        return *failed;
    protocol::ListFacts facts;
    const Outcome outcome = ParsePage(run, page, request.url, [&](Batches& batches) {
        return protocol::LoadThreadListPage(page.text, batches.sinks(), dm.codePage(), run.stop(), &facts);
    });
    if (!outcome.ok())
        return outcome; // a page read only in part says nothing for certain
    // The rows have already gone out from ParsePage, so the facts follow them.
    run.listFacts(facts);
    // Fresh counts from a listing of any kind settle the question, so no separate refresh is
    // needed for them.
    if (facts.counts)
        session.countsStale = false;
    // Looked at last, so a refused search still delivers the facts its page held.
    if (facts.searchRefusal)
        return Outcome{Kind::Refused, Reason::None, 0, *facts.searchRefusal, {}};
    return outcome;
}

Outcome RunConversation(Run& run, Session& session, const std::string& threadId)
{
    const core::TDM& dm = session.dm;
    core::TransferRequest request;
    // The empty message id asks for the conversation as a whole; RunMessage fills it in to get one
    // message.
    request.url = protocol::ConversationAddress(dm.MailBaseURL, threadId, {});
    core::FetchedPage page;
    if (auto failed = FetchMailPage(run, session, request, page))
        return *failed;
    // The one fetched text is read three times: for the cards, for the rows and lines, and for the
    // labels. The labels wait for a good outcome, while cards may already be shown when the page
    // then proves unreadable.
    DeliverCards(run, session, page);
    Outcome outcome = ParsePage(run, page, request.url, [&](Batches& batches) {
        return protocol::LoadConversationPage(page.text, batches.sinks(), dm.codePage(), run.stop());
    });
    // The service marks a conversation read when it shows it: unread counts it showed are stale.
    if (outcome.ok() && DeliverLabels(run, page, threadId))
        session.countsStale = true;
    return outcome;
}

Outcome RunKeepConversation(Run& run, Session& session, const std::string& threadId,
                            std::vector<protocol::MessageCard>& cards, std::optional<std::vector<std::string>>& labels)
{
    core::TransferRequest request;
    request.url = protocol::PrintViewAddress(session.dm.MailBaseURL, threadId);
    request.reportProgress = false; // in the background: the status bar stays the user's
    core::FetchedPage page;
    if (auto failed = FetchMailPage(run, session, request, page))
        return *failed;
    cards = protocol::ReadMessageCards(page.text, session.dm.codePage(), run.stop());
    if (run.cancelled())
        return Cancelled();
    if (cards.empty())
        return Failed(Reason::Unreadable, "The page of " + core::HostOf(request.url) + " holds no conversation.");
    labels = protocol::ReadConversationLabels(page.text);
    return Done();
}

Outcome RunMessage(Run& run, Session& session, const std::string& threadId, const std::string& messageId)
{
    const core::TDM& dm = session.dm;
    core::TransferRequest request;
    request.url = protocol::ConversationAddress(dm.MailBaseURL, threadId, messageId);
    request.userAgent = dm.UserAgent; // the one request that names a browser
    request.reportProgress = false;
    core::FetchedPage page;
    if (auto failed = FetchMailPage(run, session, request, page))
        return *failed;
    DeliverCards(run, session, page);
    Outcome outcome = ParsePage(run, page, request.url, [&](Batches& batches) {
        return protocol::LoadConversationBodyPage(page.text, &batches, &batches, run.stop());
    });
    if (outcome.ok())
        DeliverLabels(run, page, threadId);
    return outcome;
}

Outcome RunThreadAction(Run& run, Session& session, protocol::ThreadAction action, const std::string& threadId,
                        const std::string& label)
{
    // Run without a stop token, since a change already posted could not be called back. The
    // outcome thus reports what became of the action even if a cancel came meanwhile.
    const protocol::ThreadActionOutcome out =
        protocol::PostThreadAction(session.dm, action, threadId, run.unstoppable(), label);
    switch (out.kind) {
    case protocol::ThreadActionOutcome::Kind::Applied:
        return Done(out.message);
    case protocol::ThreadActionOutcome::Kind::Refused:
        return Outcome{Kind::Refused, Reason::None, out.status, out.message, {}};
    case protocol::ThreadActionOutcome::Kind::SignedOut:
        return SignedOut(run, session);
    case protocol::ThreadActionOutcome::Kind::Failed:
        break;
    }
    return Failed(ReasonOf(out.failure), out.message, out.status);
}

Outcome RunLabelChange(Run& run, Session& session, protocol::LabelChange change, const std::string& name,
                       const std::string& newName)
{
    if (const std::string problem = protocol::LabelChangeProblem(change, name, newName); !problem.empty())
        return Outcome{Kind::Refused, Reason::None, 0, problem, {}};
    const protocol::ThreadActionOutcome out =
        protocol::PostLabelChange(session.dm, change, name, newName, run.unstoppable());
    switch (out.kind) {
    case protocol::ThreadActionOutcome::Kind::Applied:
        return Done(out.message);
    case protocol::ThreadActionOutcome::Kind::Refused:
        return Outcome{Kind::Refused, Reason::None, out.status, out.message, {}};
    case protocol::ThreadActionOutcome::Kind::SignedOut:
        return SignedOut(run, session);
    case protocol::ThreadActionOutcome::Kind::Failed:
        break;
    }
    return Failed(ReasonOf(out.failure), out.message, out.status);
}

// Fetches the inbox page only for its counts, labels and quota, without reading its rows.
void RefreshListFacts(Run& run, Session& session)
{
    core::TransferRequest request;
    request.url = protocol::ListAddress(session.dm.MailBaseURL, {protocol::ListTarget::Kind::Folder, "inbox"}, 0);
    request.reportProgress = false;
    core::FetchedPage page;
    // A failed refresh reports no outcome and leaves countsStale as it was. A sign-in page still
    // has its effect, because FetchMailPage then marks the session as not connected.
    if (FetchMailPage(run, session, request, page))
        return;
    protocol::ListFacts facts = protocol::ReadListFacts(page.text);
    facts.summary.reset(); // the inbox's page, not the one the caller lists
    facts.searchRefusal.reset();
    run.listFacts(facts);
    if (facts.counts)
        session.countsStale = false;
}

Outcome RunSend(Run& run, Session& session, const protocol::MailMessage& message)
{
    const protocol::SendMailOutcome out = protocol::SendMail(session.dm, message, run.unstoppable());
    Outcome outcome;
    switch (out.kind) {
    case protocol::SendMailOutcome::Kind::Completed:
        outcome = Done(out.text);
        break;
    case protocol::SendMailOutcome::Kind::ConnectRequired:
        outcome = Failed(Reason::NotConnected, out.text);
        break;
    case protocol::SendMailOutcome::Kind::Refused:
        outcome = Outcome{Kind::Refused, Reason::None, out.status, out.text, {}};
        break;
    case protocol::SendMailOutcome::Kind::SignedOut:
        outcome = SignedOut(run, session);
        break;
    case protocol::SendMailOutcome::Kind::Failed:
        outcome = Failed(ReasonOf(out.failure), out.text, out.status);
        break;
    }
    // Set after the switch so that every kind carries the caption, including SignedOut, whose
    // outcome is built by a helper that knows nothing of captions.
    outcome.caption = out.caption;
    return outcome;
}

// Purely local: no request is made, so there is nothing to report through the Run and no way to
// fail.
Outcome RunDisconnect(Run&, Session& session)
{
    session.dm.CookieString.clear();
    session.dm.Connected = false;
    return Done();
}

} // namespace tarnbox::engine::detail
