#pragma once
// The work made while the service could not be reached, sent once it can: the queued thread
// actions in the order made, then the Outbox one message at a time. Each step's state is in the
// store before the next request leaves, so a program killed at any moment neither loses an action
// or a message nor sends a message twice.

#include "protocol/SendMail.h"
#include "protocol/ThreadActions.h"
#include "store/Store.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbox::engine {

// Runs the function where the store lives (the engine's store lane) and returns once it has run.
using OnStore = std::function<void(const std::function<void(store::Store&)>&)>;

struct ReplayHooks
{
    OnStore onStore;
    std::function<protocol::ThreadActionOutcome(const store::QueuedAction&)> postAction;
    std::function<protocol::SendMailOutcome(const protocol::MailMessage&)> send;
    std::function<protocol::AskSentOutcome(const std::string& composeId)> ask;
    // One line per outcome the user is told of ("Sent from the Outbox: 'Lunch'").
    std::function<void(const std::string& line)> say;
    // A user-only folder where an Outbox message's attachment is written for its post (the send
    // removes it).
    std::filesystem::path attachmentFolder;
    // Test seam: called at each step ("action-posted", "posting-marked", "sent", ...) with the
    // step's seq, so a test's child process can be killed exactly there.
    std::function<void(std::string_view step, std::int64_t seq)> step;
};

struct Replayed
{
    enum class End {
        Done,      // nothing sendable waits any more (refused messages stay in the Outbox)
        SignedOut, // the session ended: the rest waits for the next sign-in
        Stopped,   // the service could not be reached or gave no answer: the rest waits
    };
    End end = End::Done;
    std::string message; // why it stopped
    int actionsSent = 0;
    int actionsDropped = 0; // refused by the service
    int messagesSent = 0;
    int messagesRefused = 0;
};

// Sends what waits, in order. Stops at the first request that finds no service: the order is kept.
Replayed ReplayWaiting(const ReplayHooks& hooks);

// "Not applied: 'SUBJECT' no longer exists." and the other lines of the replay.
std::string NotAppliedLine(std::string_view subject, std::string_view refusal, long status);

// The queued action an undo of this action removes: the thread's newest queued action, when
// `action` takes it back (Unstar after Star, Untrash after Trash, ...). None otherwise.
std::optional<store::QueuedAction> UndoneByQueue(const std::vector<store::QueuedAction>& queue,
                                                 protocol::ThreadAction action, std::string_view threadId,
                                                 std::string_view label);

struct QueuedOrTakenBack
{
    std::int64_t seq = 0;  // the action queued, or the queued action it took back
    bool tookBack = false; // an undo: the queued action is gone and the kept thread has its state back
};

// On the store's thread: an action made while the service cannot be reached. An undo of the
// thread's newest queued action takes that out of the queue instead of queuing a second one to
// send; anything else is applied to the kept thread and queued. Throws store::StoreError.
QueuedOrTakenBack QueueAction(store::Store& store, protocol::ThreadAction action, std::string_view threadId,
                              std::string_view label);

// The message as the compose form posts it; the attachment (if any) written into folder.
protocol::MailMessage OutboxMailMessage(const store::OutboxMessage& kept, const std::filesystem::path& folder);

} // namespace tarnbox::engine
