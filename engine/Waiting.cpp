/*
 * Sends the work that piled up while the service was out of reach, and decides what joins that
 * queue. Replay posts the queued actions first and then the Outbox, passing each store change
 * through the onStore hook and gathering counts and the reason for stopping in one result. Its
 * steps return true when an item is settled, whether taken or refused, and false once stop() has
 * recorded why the rest must wait. QueueAction works on the other end: it either queues an action
 * or cancels the queued one it reverses.
 */
#include "Waiting.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

namespace tarnbox::engine {

namespace {

using protocol::ThreadAction;
namespace fs = std::filesystem;

bool IsLabelAction(ThreadAction action)
{
    return action == ThreadAction::AddLabel || action == ThreadAction::RemoveLabel;
}

std::string Named(std::string subject)
{
    return subject.empty() ? std::string("(no subject)") : subject;
}

// Keeps a reference to the hooks, so they must outlive the object; ReplayWaiting builds and runs
// it in one expression.
class Replay
{
public:
    explicit Replay(const ReplayHooks& hooks) : hooks_(hooks) {}

    Replayed run()
    {
        // The queue is copied out so that requests are posted outside the store call. The copy is
        // taken once: an action queued during the run waits for a later replay.
        std::vector<store::QueuedAction> queue;
        hooks_.onStore([&](store::Store& s) { queue = s.queuedActions(); });
        // A stop among the actions also holds back the Outbox, which is not even read.
        for (const store::QueuedAction& queued : queue)
            if (!action(queued))
                return result_;
        std::vector<store::OutboxMessage> outbox;
        hooks_.onStore([&](store::Store& s) { outbox = s.outbox(); });
        for (const store::OutboxMessage& message : outbox) {
            if (message.state == store::OutboxMessage::State::Refused)
                continue; // waits for the user to change it or send it again
            if (!send(message))
                return result_;
        }
        return result_;
    }

private:
    void at(std::string_view step, std::int64_t seq) const
    {
        if (hooks_.step)
            hooks_.step(step, seq);
    }

    void say(const std::string& line) const
    {
        if (hooks_.say)
            hooks_.say(line);
    }

    // Returns false so that a step can record the end and leave in one statement.
    bool stop(Replayed::End end, std::string message)
    {
        result_.end = end;
        result_.message = std::move(message);
        return false;
    }

    bool action(const store::QueuedAction& queued)
    {
        const protocol::ThreadActionOutcome out = hooks_.postAction(queued);
        at("action-posted", queued.seq);
        switch (out.kind) {
        case protocol::ThreadActionOutcome::Kind::Applied:
            hooks_.onStore([&](store::Store& s) { s.dropSentQueued(queued.seq); });
            ++result_.actionsSent;
            break;
        case protocol::ThreadActionOutcome::Kind::Refused: {
            // The service's state wins: the next listing gives the row back as it has it.
            std::string subject;
            // The subject is looked up before the action is dropped, within one store call, for
            // the line told to the user below.
            hooks_.onStore([&](store::Store& s) {
                subject = s.keptSubject(queued.threadId);
                s.dropQueued(queued.seq);
            });
            // A 404 for an action such as Star is told as the conversation no longer existing. For
            // a label action the service's own message is passed on instead.
            const bool gone = out.status == 404 && !IsLabelAction(queued.action);
            say(gone ? NotAppliedLine(subject, "", 404) : NotAppliedLine(subject, out.message, out.status));
            ++result_.actionsDropped;
            break;
        }
        case protocol::ThreadActionOutcome::Kind::SignedOut:
            return stop(Replayed::End::SignedOut, out.message);
        case protocol::ThreadActionOutcome::Kind::Failed:
            // Not known to have been applied: it stays first in the queue. A repeat after all is
            // harmless, as every action sets a state rather than toggling one.
            return stop(Replayed::End::Stopped, out.message);
        }
        at("action-done", queued.seq);
        return true;
    }

    void sent(const store::OutboxMessage& message)
    {
        // Until this drop the message stays marked Posting, so a program killed after the post
        // asks the service at the next replay instead of posting again.
        hooks_.onStore([&](store::Store& s) { s.dropFromOutbox(message.seq); });
        at("sent", message.seq);
        say("Sent from the Outbox: '" + Named(protocol::Utf16ToUtf8(message.subject)) + "'");
        ++result_.messagesSent;
    }

    // Whether the service took the message; none when it could not say.
    std::optional<bool> asked(const store::OutboxMessage& message)
    {
        // An empty result means stop() has already recorded the end, so the caller only has to
        // return false.
        const protocol::AskSentOutcome answer = hooks_.ask(message.composeId);
        at("asked", message.seq);
        switch (answer.kind) {
        case protocol::AskSentOutcome::Kind::Taken:
            return true;
        case protocol::AskSentOutcome::Kind::NotTaken:
            return false;
        case protocol::AskSentOutcome::Kind::SignedOut:
            stop(Replayed::End::SignedOut, answer.text);
            return std::nullopt;
        case protocol::AskSentOutcome::Kind::Failed:
            break;
        }
        stop(Replayed::End::Stopped, answer.text);
        return std::nullopt;
    }

    bool send(const store::OutboxMessage& message)
    {
        // Marked Posting before an earlier post: it may have been taken, so the service says first.
        if (message.state == store::OutboxMessage::State::Posting) {
            // An answer of not taken falls through to the posting loop; no answer leaves the
            // message in the Outbox as it is.
            const auto taken = asked(message);
            if (!taken)
                return false;
            if (*taken) {
                sent(message);
                return true;
            }
        }
        // One post, and after a lost answer one more once the service says it has not taken it.
        const fs::path files = hooks_.attachmentFolder / message.composeId;
        for (int post = 0; post < 2; ++post) {
            // Built anew on each pass, because the attachment file written for the previous post
            // has been removed by then.
            protocol::MailMessage mail;
            try {
                mail = OutboxMailMessage(message, files);
            } catch (const std::exception& e) {
                return stop(Replayed::End::Stopped, e.what());
            }
            // The mark must be stored before the request leaves. Set afterwards, a kill in between
            // would leave no trace of the post, and the next replay would send the message a
            // second time.
            hooks_.onStore([&](store::Store& s) { s.markPosting(message.seq); });
            at("posting-marked", message.seq);
            const protocol::SendMailOutcome out = hooks_.send(mail);
            at("posted", message.seq);
            std::error_code ignored;
            // Runs whatever the post's outcome was; the error_code overload keeps a failed removal
            // from throwing and hiding that outcome.
            fs::remove_all(files, ignored);
            switch (out.kind) {
            case protocol::SendMailOutcome::Kind::Completed:
                sent(message);
                return true;
            case protocol::SendMailOutcome::Kind::Refused:
                // The service's text is stored with the message, and later replays skip it while
                // it stays Refused. Returning true lets the messages behind it go on.
                hooks_.onStore([&](store::Store& s) { s.markRefused(message.seq, out.text); });
                say("Not sent from the Outbox: '" + Named(protocol::Utf16ToUtf8(message.subject)) + "': " + out.text);
                ++result_.messagesRefused;
                return true;
            case protocol::SendMailOutcome::Kind::SignedOut:
                return stop(Replayed::End::SignedOut, out.text);
            case protocol::SendMailOutcome::Kind::ConnectRequired:
                return stop(Replayed::End::SignedOut, out.text);
            case protocol::SendMailOutcome::Kind::Failed:
                break;
            }
            // A failed post may still have arrived, so the service's answer decides between
            // finishing here and the second pass.
            const auto taken = asked(message);
            if (!taken)
                return false;
            if (*taken) {
                sent(message);
                return true;
            }
        }
        // Reached when two posts failed and the service said after each that it had not taken the
        // message. The Posting mark remains, so the next replay starts by asking.
        return stop(Replayed::End::Stopped, "The mail service did not take '" +
                                                Named(protocol::Utf16ToUtf8(message.subject)) +
                                                "'; it stays in the Outbox.");
    }

    const ReplayHooks& hooks_;
    Replayed result_;
};

} // namespace

Replayed ReplayWaiting(const ReplayHooks& hooks)
{
    return Replay(hooks).run();
}

std::string NotAppliedLine(std::string_view subject, std::string_view refusal, long status)
{
    const std::string named = "'" + Named(std::string(subject)) + "'";
    if (status == 404 && refusal.empty())
        return "Not applied: " + named + " no longer exists.";
    return "Not applied: " + named + ": " + std::string(refusal);
}

std::optional<store::QueuedAction> UndoneByQueue(const std::vector<store::QueuedAction>& queue, ThreadAction action,
                                                 std::string_view threadId, std::string_view label)
{
    // The search runs from the newest entry, and the first one for this thread decides. With Star
    // on A then Trash on B queued, Unstar on A finds the Star; with Star then Trash both on A, it
    // finds nothing, because Trash is the newest there. Label actions must also name the same
    // label.
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        if (it->threadId != threadId)
            continue;
        if (protocol::OppositeAction(it->action) == action && (!IsLabelAction(action) || it->label == label))
            return *it;
        return std::nullopt; // only the thread's newest action is taken back
    }
    return std::nullopt;
}

QueuedOrTakenBack QueueAction(store::Store& store, ThreadAction action, std::string_view threadId,
                              std::string_view label)
{
    if (const auto undone = UndoneByQueue(store.queuedActions(), action, threadId, label)) {
        // The queued action has not been settled with the service, so dropping it and changing
        // only the kept thread leaves nothing to send.
        store.dropQueued(undone->seq);
        store.applyAction(threadId, action, label);
        return {undone->seq, true};
    }
    return {store.queueAction(threadId, action, label), false};
}

protocol::MailMessage OutboxMailMessage(const store::OutboxMessage& kept, const fs::path& folder)
{
    protocol::MailMessage m;
    m.Body = kept.body;
    m.To = kept.to;
    m.Subject = kept.subject;
    m.Cc = kept.cc;
    m.Bcc = kept.bcc;
    m.ThreadId = kept.threadId;
    m.MessageId = kept.messageId;
    m.ComposeId = kept.composeId;
    if (kept.attachmentName) {
        // Only the last path component is used, so the file lands directly in the folder:
        // "../../notes.txt" becomes "notes.txt". A name such as "docs/" has an empty last
        // component and becomes "attachment".
        std::string name = fs::path(*kept.attachmentName).filename().string();
        if (name.empty() || name == "." || name == "..")
            name = "attachment";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        const fs::path file = folder / name;
        {
            // The mode is narrowed after opening creates the file and before the attachment's
            // bytes are written. The inner block closes the stream before the path is handed on
            // for sending.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
            out.write(kept.attachment.data(), static_cast<std::streamsize>(kept.attachment.size()));
            if (!out)
                throw std::runtime_error("The Outbox's attachment " + name + " could not be written for sending.");
        }
        m.Attachments.push_back(
            {file.string(), kept.attachmentType.empty() ? "application/octet-stream" : kept.attachmentType});
    }
    return m;
}

} // namespace tarnbox::engine
