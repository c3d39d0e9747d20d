// Work made while the service cannot be reached: thread actions queued in the store and messages
// kept in its Outbox, then sent after the next sign-in (engine/Waiting.cpp), each once.
#include "EngineState.h"
#include "Waiting.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

namespace tarnbox::engine {

const std::string kKeptInOutbox = "Kept in the Outbox; it will be sent when Tarnbox is connected.";
const std::string kKeptInOutboxCaption = "Kept in the Outbox";
const std::string kNeedsTheService = "Delete Forever needs the mail service. Connect and try again.";

namespace {

namespace fs = std::filesystem;

Outcome Done(std::string message = {})
{
    return Outcome{Outcome::Kind::Done, Outcome::Reason::None, 0, std::move(message), {}};
}

Outcome Failed(Outcome::Reason reason, std::string message)
{
    return Outcome{Outcome::Kind::Failed, reason, 0, std::move(message), {}};
}

// The message as the Outbox keeps it: its files' bytes read now, as the send would have.
std::optional<store::OutboxMessage> ForOutbox(const protocol::MailMessage& m, std::string& problem)
{
    if (m.Attachments.size() > 1) {
        problem = "The Outbox keeps one attached file: pack the files into a ZIP archive, or connect to send the "
                  "message.";
        return std::nullopt;
    }
    store::OutboxMessage kept;
    kept.composeId = m.ComposeId.empty() ? protocol::NewComposeId() : m.ComposeId;
    kept.to = m.To;
    kept.cc = m.Cc;
    kept.bcc = m.Bcc;
    kept.subject = m.Subject;
    kept.body = m.Body;
    kept.threadId = m.ThreadId;
    kept.messageId = m.MessageId;
    if (!m.Attachments.empty()) {
        const protocol::MailAttachment& file = m.Attachments.front();
        std::ifstream in(file.path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in || in.bad()) {
            problem = "The attachment " + file.path + " is no longer there. Attach the file again and send once more.";
            return std::nullopt;
        }
        kept.attachmentName = fs::path(file.path).filename().string();
        kept.attachmentType = file.contentType;
        kept.attachment = std::move(bytes).str();
    }
    return kept;
}

report::Waiting WaitingIn(store::Store& s)
{
    report::Waiting waiting;
    const auto queue = s.queuedActions();
    std::set<std::string> seen;
    for (const store::QueuedAction& a : queue)
        if (seen.insert(a.threadId).second)
            waiting.threads.push_back(a.threadId);
    waiting.actions = static_cast<std::int64_t>(queue.size());
    waiting.outbox = static_cast<std::int64_t>(s.outbox().size());
    return waiting;
}

void RemoveAttachments(const protocol::MailMessage& m)
{
    for (const protocol::MailAttachment& file : m.Attachments) {
        std::error_code ignored; // the send removes them once its outcome is final; so does keeping
        fs::remove(file.path, ignored);
    }
}

} // namespace

bool Engine::State::mayWait() const
{
    return kept.enabled();
}

void Engine::State::reportWaiting(detail::Run& run, std::vector<std::string> said)
{
    std::optional<report::Waiting> waiting;
    keep(run, [&](store::Store& s) { waiting = WaitingIn(s); });
    if (!waiting)
        return;
    waiting->said = std::move(said);
    run.deliver(std::move(*waiting));
}

std::optional<Outcome> Engine::State::queueAction(detail::Run& run, protocol::ThreadAction action,
                                                  const std::string& threadId, const std::string& label)
{
    if (!mayWait())
        return std::nullopt;
    if (action == protocol::ThreadAction::DeleteForever)
        return Failed(offline ? Outcome::Reason::Offline : Outcome::Reason::NotConnected, kNeedsTheService);
    std::optional<QueuedOrTakenBack> queued;
    keep(run, [&](store::Store& s) { queued = QueueAction(s, action, threadId, label); });
    if (!queued)
        return std::nullopt; // no store to keep it in: as without one
    waitingWork = true;
    run.deliver(report::Queued{queued->seq, !queued->tookBack});
    reportWaiting(run);
    return Done();
}

std::optional<Outcome> Engine::State::takeBack(detail::Run& run, protocol::ThreadAction action,
                                               const std::string& threadId, const std::string& label)
{
    if (!mayWait())
        return std::nullopt;
    std::optional<std::int64_t> undone;
    keep(run, [&](store::Store& s) {
        if (const auto queued = UndoneByQueue(s.queuedActions(), action, threadId, label)) {
            s.dropQueued(queued->seq);
            s.applyAction(threadId, action, label);
            undone = queued->seq;
        }
    });
    if (!undone)
        return std::nullopt;
    run.deliver(report::Queued{*undone, false});
    reportWaiting(run);
    return Done();
}

std::optional<store::OutboxMessage> Engine::State::outboxCopy(const protocol::MailMessage& message,
                                                              std::string& problem) const
{
    if (!mayWait())
        return std::nullopt;
    return ForOutbox(message, problem);
}

std::optional<Outcome> Engine::State::keepInOutbox(detail::Run& run, const protocol::MailMessage& message)
{
    if (!mayWait())
        return std::nullopt;
    std::string problem;
    const std::optional<store::OutboxMessage> copy = outboxCopy(message, problem);
    if (!copy) {
        Outcome refused = Failed(offline ? Outcome::Reason::Offline : Outcome::Reason::NotConnected, problem);
        refused.caption = "Send Failed";
        return refused;
    }
    auto outcome = keepCopy(run, *copy, false);
    if (outcome)
        RemoveAttachments(message);
    return outcome;
}

std::optional<Outcome> Engine::State::keepCopy(detail::Run& run, const store::OutboxMessage& copy, bool posted)
{
    bool done = false;
    keep(run, [&](store::Store& s) {
        const std::int64_t seq = s.keepInOutbox(copy);
        if (posted)
            s.markPosting(seq); // it may have been taken: asked about before it is posted again
        done = true;
    });
    if (!done)
        return std::nullopt;
    waitingWork = true;
    reportWaiting(run);
    Outcome outcome = Done(kKeptInOutbox);
    outcome.caption = kKeptInOutboxCaption;
    return outcome;
}

std::optional<Outcome> Engine::State::afterLostAnswer(detail::Run& run, const store::OutboxMessage& copy)
{
    const protocol::AskSentOutcome asked = session.dm.Connected
                                               ? protocol::AskSent(session.dm, copy.composeId, run.unstoppable())
                                               : protocol::AskSentOutcome{};
    if (asked.kind == protocol::AskSentOutcome::Kind::Taken) {
        Outcome sent = Done("Send Mail Completed.");
        sent.caption = "Completed";
        return sent;
    }
    return keepCopy(run, copy, asked.kind != protocol::AskSentOutcome::Kind::NotTaken);
}

void Engine::State::replayWaiting(detail::Run& run)
{
    if (!mayWait() || !session.dm.Connected || offline)
        return;
    bool any = false;
    keep(run, [&](store::Store& s) { any = !s.queuedActions().empty() || !s.outbox().empty(); });
    if (!any) {
        waitingWork = false;
        return;
    }
    ReplayHooks hooks;
    hooks.onStore = [&](const std::function<void(store::Store&)>& f) { keep(run, f); };
    hooks.postAction = [&](const store::QueuedAction& a) {
        return protocol::PostThreadAction(session.dm, a.action, a.threadId, run.unstoppable(), a.label);
    };
    hooks.send = [&](const protocol::MailMessage& m) { return protocol::SendMail(session.dm, m, run.unstoppable()); };
    hooks.ask = [&](const std::string& id) { return protocol::AskSent(session.dm, id, run.unstoppable()); };
    std::vector<std::string> said;
    hooks.say = [&](const std::string& line) {
        said.push_back(line);
        run.status(line);
    };
    hooks.attachmentFolder = config.store.folder / "sending";
    const Replayed replayed = ReplayWaiting(hooks);
    waitingWork = replayed.end != Replayed::End::Done;
    if (replayed.actionsSent + replayed.actionsDropped > 0)
        session.countsStale = true;
    if (replayed.end == Replayed::End::SignedOut)
        session.dm.Connected = false; // the next sign-in sends the rest
    reportWaiting(run, std::move(said));
}

void Engine::State::sendWaitingFirst(detail::Run& run)
{
    if (waitingWork)
        replayWaiting(run);
}

OperationId Engine::State::enqueueReplay()
{
    // Reported as a thread action: it is the actions made offline reaching the service.
    return scheduler.enqueue(Job::ThreadAction, [this](detail::Run& run) {
        replayWaiting(run);
        refreshStaleCounts(run);
        return Outcome{};
    });
}

OperationId Engine::outbox()
{
    return state_->scheduler.enqueue(Job::StoreInfo, [state = state_.get()](detail::Run& run) {
        report::Outbox out;
        auto change = state->kept.write([&](store::Store& s) { out.messages = s.outbox(); });
        if (change)
            run.deliver(std::move(*change));
        run.deliver(std::move(out));
        return Outcome{};
    });
}

OperationId Engine::removeFromOutbox(std::int64_t seq)
{
    return state_->scheduler.enqueue(Job::StoreInfo, [state = state_.get(), seq](detail::Run& run) {
        std::optional<Outcome> refused;
        std::optional<report::Waiting> waiting;
        auto change = state->kept.write([&](store::Store& s) {
            for (const store::OutboxMessage& m : s.outbox())
                if (m.seq == seq && m.state == store::OutboxMessage::State::Posting) {
                    refused = Outcome{Outcome::Kind::Refused,
                                      Outcome::Reason::None,
                                      0,
                                      "That message may have been sent already; the mail service is asked after the "
                                      "next sign-in.",
                                      {}};
                    return;
                }
            s.dropFromOutbox(seq);
            waiting = WaitingIn(s);
        });
        if (change)
            run.deliver(std::move(*change));
        if (waiting)
            run.deliver(std::move(*waiting));
        return refused.value_or(Outcome{});
    });
}

OperationId Engine::sendFromOutbox(store::OutboxMessage message)
{
    return state_->scheduler.enqueue(Job::Send, [state = state_.get(), message = std::move(message)](detail::Run& run) {
        std::string failure;
        bool kept = false;
        state->keep(run, [&](store::Store& s) {
            try {
                s.replaceInOutbox(message);
                kept = true;
            } catch (const store::StoreError& e) {
                failure = e.what(); // a message being posted, or one no longer kept: said as it stands
            }
        });
        if (!kept) {
            Outcome refused{Outcome::Kind::Refused,
                            Outcome::Reason::None,
                            0,
                            failure.empty() ? std::string("There is no Outbox on this computer.") : failure,
                            {}};
            refused.caption = "Send Failed";
            return refused;
        }
        state->waitingWork = true;
        if (state->offline || !state->session.dm.Connected) {
            state->reportWaiting(run);
            Outcome outcome = Done(kKeptInOutbox);
            outcome.caption = kKeptInOutboxCaption;
            return outcome;
        }
        state->replayWaiting(run);
        return Done();
    });
}

} // namespace tarnbox::engine
