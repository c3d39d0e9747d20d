#include "Engine.h"

#include "EngineState.h"
#include "core/SaveFile.h"

#include <utility>

namespace tarnbox::engine {

namespace {

Outcome Offline()
{
    return Outcome{Outcome::Kind::Failed, Outcome::Reason::Offline, 0, kWorkingOffline, {}};
}

} // namespace

Engine::Engine(EngineConfig config, Listener& listener) : state_(std::make_unique<State>(std::move(config), listener))
{
    // The last account's store opens on its lane at once, and its inbox's first page is read while
    // the window is being built: the window shows it in its first frame.
    if (state_->kept.enabled() && !state_->config.store.account.user.empty())
        state_->scheduler.enqueue(Job::StoreInfo, [state = state_.get()](detail::Run& run) {
            run.deliver(state->kept.state());
            state->kept.readAhead({protocol::ListTarget::Kind::Folder, "inbox"});
            return Outcome{};
        });
}

Engine::~Engine()
{
    // The store is closed by the lane that owns it.
    state_->scheduler.shutdown([state = state_.get()] { state->kept.close(); });
}

OperationId Engine::signIn()
{
    return state_->scheduler.enqueue(Job::SignIn, [state = state_.get()](detail::Run& run) {
        if (state->offline)
            return Offline();
        std::string user;
        const CredentialSource credentials = [&] {
            protocol::SignInCredentials c =
                state->config.credentials ? state->config.credentials() : protocol::SignInCredentials{};
            user = c.Username;
            state->minutesWest = c.TimeZoneMinutesWest.value_or(-60 * c.TimeZoneHours);
            return c;
        };
        Outcome outcome = detail::RunSignIn(run, state->session, credentials);
        if (outcome.ok()) {
            state->keepAccount(run, user);
            // Before any listing replaces rows: the lane takes nothing else until it has run.
            state->replayWaiting(run);
        }
        return outcome;
    });
}

OperationId Engine::list(protocol::ListTarget target, std::int64_t start)
{
    const Job job = target.kind == protocol::ListTarget::Kind::Folder ? Job::FolderListing : Job::FindingListing;
    return state_->scheduler.enqueue(job, [state = state_.get(), target = std::move(target), start](detail::Run& run) {
        if (state->offline)
            return Offline();
        state->sendWaitingFirst(run); // what the user did offline reaches the service before the rows are replaced
        detail::Delivered got;
        state->tap(run, got);
        const Outcome outcome = state->onSession(run, [&] {
            got = {};
            return detail::RunList(run, state->session, target, start);
        });
        state->keepPage(run, target, start, got, outcome);
        return outcome;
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
    return state_->scheduler.enqueue(Job::Conversation,
                                     [state = state_.get(), threadId = std::move(threadId)](detail::Run& run) {
                                         if (state->offline)
                                             return Offline();
                                         detail::Delivered got;
                                         state->tap(run, got);
                                         Outcome outcome = state->onSession(run, [&] {
                                             got = {};
                                             return detail::RunConversation(run, state->session, threadId);
                                         });
                                         state->keepConversation(run, threadId, got, outcome);
                                         got = {};
                                         state->refreshStaleCounts(run);
                                         state->keepFacts(run, got);
                                         return outcome;
                                     });
}

OperationId Engine::openMessage(std::string threadId, std::string messageId)
{
    return state_->scheduler.enqueue(Job::Message, [state = state_.get(), threadId = std::move(threadId),
                                                    messageId = std::move(messageId)](detail::Run& run) {
        if (state->offline)
            return Offline();
        detail::Delivered got;
        state->tap(run, got);
        const Outcome outcome = state->onSession(run, [&] {
            got = {};
            return detail::RunMessage(run, state->session, threadId, messageId);
        });
        state->keepConversation(run, threadId, got, outcome);
        return outcome;
    });
}

OperationId Engine::threadAction(protocol::ThreadAction action, std::string threadId, std::string label)
{
    return state_->scheduler.enqueue(Job::ThreadAction, [state = state_.get(), action, threadId = std::move(threadId),
                                                         label = std::move(label)](detail::Run& run) {
        if (state->offline || !state->session.dm.Connected) {
            if (auto queued = state->queueAction(run, action, threadId, label))
                return *queued;
            if (state->offline)
                return Offline();
        } else if (auto undone = state->takeBack(run, action, threadId, label)) {
            return *undone;
        } else {
            state->sendWaitingFirst(run); // in the order made
        }
        Outcome outcome = state->onSession(
            run, [&] { return detail::RunThreadAction(run, state->session, action, threadId, label); });
        if (outcome.reason == Outcome::Reason::Unreachable && action != protocol::ThreadAction::DeleteForever) {
            // Kept for the next sign-in; sent again, it sets the same state should it have been taken.
            if (auto queued = state->queueAction(run, action, threadId, label))
                return *queued;
        }
        if (outcome.ok())
            state->keep(run, [&](store::Store& s) { s.applyAction(threadId, action, label); });
        state->session.countsStale = state->session.countsStale || outcome.ok();
        detail::Delivered got;
        state->tap(run, got);
        state->refreshStaleCounts(run);
        state->keepFacts(run, got);
        return outcome;
    });
}

OperationId Engine::labelChange(protocol::LabelChange change, std::string name, std::string newName)
{
    return state_->scheduler.enqueue(Job::ThreadAction, [state = state_.get(), change, name = std::move(name),
                                                         newName = std::move(newName)](detail::Run& run) {
        if (state->offline)
            return Offline();
        Outcome outcome = detail::RunLabelChange(run, state->session, change, name, newName);
        state->session.countsStale = state->session.countsStale || outcome.ok();
        // The labels read again after it are what the store keeps of the change.
        detail::Delivered got;
        state->tap(run, got);
        state->refreshStaleCounts(run);
        state->keepFacts(run, got);
        return outcome;
    });
}

OperationId Engine::saveAttachment(std::string messageId, std::string attachmentId, std::filesystem::path target)
{
    return state_->scheduler.enqueue(Job::Download, [state = state_.get(), messageId = std::move(messageId),
                                                     attachmentId = std::move(attachmentId),
                                                     target = std::move(target)](detail::Run& run) {
        // Without the service, a file saved or opened before comes from the mail kept here.
        if ((state->offline || !state->session.dm.Connected) && state->kept.enabled()) {
            std::optional<std::string> kept;
            state->keep(run, [&](store::Store& s) {
                if (const auto thread = s.threadOfMessage(messageId))
                    kept = s.savedAttachment(*thread, messageId, attachmentId);
            });
            if (kept) {
                try {
                    core::SaveFileAtomically(target, *kept);
                } catch (const core::SaveError& e) {
                    return Outcome{Outcome::Kind::Failed, Outcome::Reason::LocalFile, 0, e.what(), {}};
                }
                return Outcome{
                    Outcome::Kind::Done, Outcome::Reason::None, 0, "Saved " + target.filename().string(), {}};
            }
        }
        if (state->offline)
            return Offline();
        std::string bytes;
        const Outcome outcome = state->onSession(run, [&] {
            return detail::RunDownload(run, state->session, messageId, attachmentId, target,
                                       state->kept.enabled() ? &bytes : nullptr);
        });
        if (outcome.ok() && !bytes.empty())
            state->keep(run, [&](store::Store& s) {
                if (const auto thread = s.threadOfMessage(messageId))
                    s.saveAttachment(*thread, messageId, attachmentId, bytes);
            });
        return outcome;
    });
}

OperationId Engine::fetchOriginal(std::string messageId)
{
    return state_->scheduler.enqueue(
        Job::Original, [state = state_.get(), messageId = std::move(messageId)](detail::Run& run) {
            if (state->offline)
                return Offline();
            return state->onSession(run, [&] { return detail::RunOriginal(run, state->session, messageId); });
        });
}

OperationId Engine::listContacts()
{
    return state_->scheduler.enqueue(Job::Contacts, [state = state_.get()](detail::Run& run) {
        if (state->offline)
            return Offline();
        return state->onSession(run, [&] { return detail::RunContacts(run, state->session); });
    });
}

OperationId Engine::editContact(protocol::ContactEdit edit)
{
    return state_->scheduler.enqueue(
        Job::ContactEdit, [state = state_.get(), edit = std::move(edit)](detail::Run& run) {
            if (state->offline)
                return Offline();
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
        if (state->offline || !state->session.dm.Connected) {
            if (auto kept = state->keepInOutbox(run, message))
                return *kept;
            if (state->offline) {
                Outcome offline = Offline();
                offline.caption = "Send Failed";
                return offline;
            }
        }
        state->sendWaitingFirst(run); // the Outbox goes before a newer message
        // An identity of its own, so that a send whose answer is lost is asked about rather than
        // posted twice. Its file is read first: the send removes it.
        protocol::MailMessage sending = message;
        if (state->mayWait() && sending.ComposeId.empty())
            sending.ComposeId = protocol::NewComposeId();
        std::string problem;
        const std::optional<store::OutboxMessage> copy = state->outboxCopy(sending, problem);
        const Outcome outcome = state->onSession(run, [&] { return detail::RunSend(run, state->session, sending); });
        if (outcome.reason != Outcome::Reason::Unreachable || !copy)
            return outcome;
        return state->afterLostAnswer(run, *copy).value_or(outcome);
    });
}

OperationId Engine::disconnect()
{
    return state_->scheduler.enqueue(Job::Disconnect, [state = state_.get()](detail::Run& run) {
        state->keepLeft.clear(); // the prefetch waiting was dropped with the session
        return detail::RunDisconnect(run, state->session);
    });
}

OperationId Engine::fetchInvitePage()
{
    return state_->scheduler.enqueue(Job::InvitePage, [state = state_.get()](detail::Run& run) {
        return state->offline ? Offline() : detail::RunInvitePage(run, state->sites);
    });
}

OperationId Engine::pollInvite(std::string cookie, std::string address)
{
    return state_->scheduler.enqueue(Job::InvitePoll, [state = state_.get(), cookie = std::move(cookie),
                                                       address = std::move(address)](detail::Run& run) {
        if (state->offline)
            return Offline();
        return detail::RunInvitePoll(run, state->sites, cookie, address);
    });
}

OperationId Engine::fetchHistoryPage()
{
    return state_->scheduler.enqueue(Job::HistoryPage, [state = state_.get()](detail::Run& run) {
        if (state->offline)
            return Offline();
        return detail::RunHistoryPage(run, state->sites);
    });
}

void Engine::cancelSiteRequest(OperationId id)
{
    state_->scheduler.cancel(id, {Lane::Invite, Lane::Site});
}

void Engine::replaceTimeZone(int minutesWest)
{
    state_->minutesWest = minutesWest;
    std::lock_guard lock(state_->zoneMutex);
    state_->pendingZone = minutesWest;
}

OperationId Engine::flush()
{
    return state_->scheduler.flush();
}

// Bypasses the queue and reaches into the session from the calling thread, so a display can be
// bound while a transfer is already running.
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

// The reference stays valid as long as the engine does.
const core::ServiceConfig& Engine::service() const
{
    return state_->session.dm.config(); // fixed at construction
}

} // namespace tarnbox::engine
