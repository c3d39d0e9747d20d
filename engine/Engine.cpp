#include "Engine.h"

#include "Worker.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnbox::engine {

using detail::Job;
using detail::Lane;

struct Engine::State
{
    State(EngineConfig c, Listener& l)
        : config(std::move(c)), session(config.service, config.transport, config.codePage),
          sites(config.service, config.transport, config.codePage),
          scheduler(l, config.batchRows, [this](OperationId id, Lane lane) {
              if (lane == Lane::Session)
                  publish(id);
          })
    {}

    const EngineConfig config;
    detail::Session session; // the session lane's alone
    // The outside sites' requests: the service addresses, the user agent and the transport, nothing
    // of the session. Its progress display is never bound, so its lanes only read it.
    core::TDM sites;

    std::atomic<bool> offline{false};
    std::atomic<int> keepNewest{500};

    mutable std::mutex publishedMutex;
    SessionView published; // guarded by publishedMutex

    std::mutex zoneMutex;
    std::optional<int> pendingZone; // minutes west, guarded by zoneMutex; taken by the session lane

    // A zone saved since the last operation goes into the session's cookies before the next
    // request.
    void takeZone()
    {
        std::optional<int> zone;
        {
            std::lock_guard lock(zoneMutex);
            zone = std::exchange(pendingZone, std::nullopt);
        }
        if (!zone)
            return;
        if (!session.cookieBuffer.empty())
            protocol::ReplaceTimeZoneCookie(session.cookieBuffer, *zone);
        if (!session.dm.CookieString.empty())
            protocol::ReplaceTimeZoneCookie(session.dm.CookieString, *zone);
    }

    // Runs an operation on the session's pages. When the service has ended the session and a
    // password is stored, signs in again once, quietly, and runs it once more: the service took
    // nothing from a request it answered with its sign-in page, a send or an action included.
    template <typename Body> Outcome onSession(detail::Run& run, Body body)
    {
        takeZone();
        Outcome outcome = body();
        if (outcome.kind != Outcome::Kind::SignedOut || run.cancelled())
            return outcome;
        const Outcome again = detail::RunSignIn(run, session, config.credentials, true);
        if (again.kind == Outcome::Kind::Cancelled)
            return again;
        if (again.ok()) {
            outcome = body();
            if (outcome.kind != Outcome::Kind::SignedOut) {
                run.status(detail::kSignedInAgain);
                return outcome;
            }
        } else if (again.reason != Outcome::Reason::MissingCredentials) {
            outcome.message = detail::kSessionExpired + " Signing in again failed: " + again.message;
        }
        run.status(outcome.message);
        return outcome;
    }

    detail::Scheduler scheduler; // last: its workers end before what they use

    // Counts an action or a read changed are read again, once after the last of a run of them: the
    // answers hold none.
    void refreshStaleCounts(detail::Run& run)
    {
        if (session.countsStale && session.dm.Connected && !scheduler.countsComing()) {
            detail::RefreshListFacts(run, session);
            // The session ended just after the operation: mended as a request would be, quietly.
            if (!session.dm.Connected && !run.cancelled() &&
                !detail::RunSignIn(run, session, config.credentials, true).ok())
                run.status(detail::kSessionExpired);
        }
    }

    // Called on the session lane only, after each of its operations.
    void publish(OperationId id)
    {
        const SessionView view{session.dm.Connected};
        {
            std::lock_guard lock(publishedMutex);
            if (view == published)
                return;
            published = view;
        }
        scheduler.listener().deliver(id, report::SessionChanged{view});
    }
};

Engine::Engine(EngineConfig config, Listener& listener) : state_(std::make_unique<State>(std::move(config), listener))
{}

Engine::~Engine()
{
    state_->scheduler.shutdown();
}

OperationId Engine::signIn()
{
    return state_->scheduler.enqueue(Job::SignIn, [state = state_.get()](detail::Run& run) {
        return detail::RunSignIn(run, state->session, state->config.credentials);
    });
}

OperationId Engine::list(protocol::ListTarget target, std::int64_t start)
{
    const Job job = target.kind == protocol::ListTarget::Kind::Folder ? Job::FolderListing : Job::FindingListing;
    return state_->scheduler.enqueue(job, [state = state_.get(), target = std::move(target), start](detail::Run& run) {
        return state->onSession(run, [&] { return detail::RunList(run, state->session, target, start); });
    });
}

OperationId Engine::list(std::string folder, std::int64_t start)
{
    return list(protocol::ListTarget{protocol::ListTarget::Kind::Folder, std::move(folder)}, start);
}

OperationId Engine::listLabel(std::string label, std::int64_t start)
{
    return list(protocol::ListTarget{protocol::ListTarget::Kind::Label, std::move(label)}, start);
}

OperationId Engine::search(std::string query, std::int64_t start)
{
    return list(protocol::ListTarget{protocol::ListTarget::Kind::Search, std::move(query)}, start);
}

OperationId Engine::openConversation(std::string threadId)
{
    return state_->scheduler.enqueue(Job::Conversation, [state = state_.get(),
                                                         threadId = std::move(threadId)](detail::Run& run) {
        Outcome outcome = state->onSession(run, [&] { return detail::RunConversation(run, state->session, threadId); });
        state->refreshStaleCounts(run);
        return outcome;
    });
}

OperationId Engine::openMessage(std::string threadId, std::string messageId)
{
    return state_->scheduler.enqueue(Job::Message, [state = state_.get(), threadId = std::move(threadId),
                                                    messageId = std::move(messageId)](detail::Run& run) {
        return state->onSession(run, [&] { return detail::RunMessage(run, state->session, threadId, messageId); });
    });
}

OperationId Engine::threadAction(protocol::ThreadAction action, std::string threadId, std::string label)
{
    return state_->scheduler.enqueue(Job::ThreadAction, [state = state_.get(), action, threadId = std::move(threadId),
                                                         label = std::move(label)](detail::Run& run) {
        Outcome outcome = state->onSession(
            run, [&] { return detail::RunThreadAction(run, state->session, action, threadId, label); });
        state->session.countsStale = state->session.countsStale || outcome.ok();
        state->refreshStaleCounts(run);
        return outcome;
    });
}

OperationId Engine::labelChange(protocol::LabelChange change, std::string name, std::string newName)
{
    return state_->scheduler.enqueue(Job::ThreadAction, [state = state_.get(), change, name = std::move(name),
                                                         newName = std::move(newName)](detail::Run& run) {
        Outcome outcome = detail::RunLabelChange(run, state->session, change, name, newName);
        state->session.countsStale = state->session.countsStale || outcome.ok();
        state->refreshStaleCounts(run);
        return outcome;
    });
}

OperationId Engine::saveAttachment(std::string messageId, std::string attachmentId, std::filesystem::path target)
{
    return state_->scheduler.enqueue(Job::Download, [state = state_.get(), messageId = std::move(messageId),
                                                     attachmentId = std::move(attachmentId),
                                                     target = std::move(target)](detail::Run& run) {
        return state->onSession(
            run, [&] { return detail::RunDownload(run, state->session, messageId, attachmentId, target); });
    });
}

OperationId Engine::fetchOriginal(std::string messageId)
{
    return state_->scheduler.enqueue(
        Job::Original, [state = state_.get(), messageId = std::move(messageId)](detail::Run& run) {
            return state->onSession(run, [&] { return detail::RunOriginal(run, state->session, messageId); });
        });
}

OperationId Engine::listContacts()
{
    return state_->scheduler.enqueue(Job::Contacts, [state = state_.get()](detail::Run& run) {
        return state->onSession(run, [&] { return detail::RunContacts(run, state->session); });
    });
}

OperationId Engine::editContact(protocol::ContactEdit edit)
{
    return state_->scheduler.enqueue(
        Job::ContactEdit, [state = state_.get(), edit = std::move(edit)](detail::Run& run) {
            return state->onSession(run, [&] { return detail::RunContactEdit(run, state->session, edit); });
        });
}

void Engine::cancel(OperationId id)
{
    state_->scheduler.cancel(id);
}

OperationId Engine::send(protocol::MailMessage message)
{
    return state_->scheduler.enqueue(Job::Send, [state = state_.get(), message = std::move(message)](detail::Run& run) {
        return state->onSession(run, [&] { return detail::RunSend(run, state->session, message); });
    });
}

OperationId Engine::disconnect()
{
    return state_->scheduler.enqueue(Job::Disconnect, [state = state_.get()](detail::Run& run) {
        return detail::RunDisconnect(run, state->session);
    });
}

OperationId Engine::fetchInvitePage()
{
    return state_->scheduler.enqueue(
        Job::InvitePage, [state = state_.get()](detail::Run& run) { return detail::RunInvitePage(run, state->sites); });
}

OperationId Engine::pollInvite(std::string cookie, std::string address)
{
    return state_->scheduler.enqueue(Job::InvitePoll, [state = state_.get(), cookie = std::move(cookie),
                                                       address = std::move(address)](detail::Run& run) {
        return detail::RunInvitePoll(run, state->sites, cookie, address);
    });
}

OperationId Engine::fetchHistoryPage()
{
    return state_->scheduler.enqueue(Job::HistoryPage, [state = state_.get()](detail::Run& run) {
        return detail::RunHistoryPage(run, state->sites);
    });
}

void Engine::cancelSiteRequest(OperationId id)
{
    state_->scheduler.cancel(id, {Lane::Invite, Lane::Site});
}

void Engine::replaceTimeZone(int minutesWest)
{
    std::lock_guard lock(state_->zoneMutex);
    state_->pendingZone = minutesWest;
}

OperationId Engine::flush()
{
    return state_->scheduler.flush();
}

void Engine::bindProgress(std::shared_ptr<core::ProgressBar> bar, std::shared_ptr<core::ProgressLabel> label)
{
    state_->session.dm.BindProgress(std::move(bar), std::move(label)); // the binding has a lock of its own
}

void Engine::unbindProgress()
{
    state_->session.dm.UnbindProgress();
}

SessionView Engine::session() const
{
    std::lock_guard lock(state_->publishedMutex);
    return state_->published;
}

OperationId Engine::storedList(protocol::ListTarget target, std::int64_t start)
{
    (void)target;
    (void)start;
    return state_->scheduler.enqueue(Job::StoredListing, [](detail::Run& run) {
        run.deliver(report::Stored{0});
        return Outcome{};
    });
}

OperationId Engine::storedConversation(std::string threadId)
{
    (void)threadId;
    return state_->scheduler.enqueue(Job::StoredConversation, [](detail::Run&) {
        return Outcome{Outcome::Kind::Failed,
                       Outcome::Reason::NotStored,
                       0,
                       "This conversation is not on this computer yet. Connect to read it.",
                       {}};
    });
}

OperationId Engine::storeInfo()
{
    return state_->scheduler.enqueue(Job::StoreInfo, [](detail::Run& run) {
        run.deliver(report::StoreState{});
        return Outcome{};
    });
}

OperationId Engine::removeStore()
{
    return state_->scheduler.enqueue(Job::StoreInfo, [](detail::Run& run) {
        run.deliver(report::StoreState{});
        return Outcome{};
    });
}

void Engine::setWorkOffline(bool offline)
{
    state_->offline = offline;
}

bool Engine::workOffline() const
{
    return state_->offline;
}

void Engine::setKeepNewest(int n)
{
    state_->keepNewest = n;
}

void Engine::stopKeeping() {}

const core::ServiceConfig& Engine::service() const
{
    return state_->session.dm.config(); // fixed at construction
}

} // namespace tarnbox::engine
