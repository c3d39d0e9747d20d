#pragma once
// The engine's state behind its calls: the session, the kept mail and the lanes. Internal to the engine.

#include "Engine.h"
#include "KeptMail.h"
#include "StoreLane.h"
#include "Worker.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tarnbox::engine {

using detail::Job;
using detail::Lane;

// "Working offline."
extern const std::string kWorkingOffline;

struct Engine::State
{
    State(EngineConfig c, Listener& l)
        : config(std::move(c)), session(config.service, config.transport, config.codePage),
          sites(config.service, config.transport, config.codePage),
          kept(config.store.folder, config.store.account, config.store.options), keepNewest(config.store.keepNewest),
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

    detail::KeptMail kept; // the store lane's alone

    std::atomic<int> minutesWest; // the reader's zone, for a stored search's days
    std::atomic<bool> offline{false};
    std::atomic<int> keepNewest;
    std::atomic<bool> keepStopped{false}; // stopKeeping() until setKeepNewest() or a sign-in
    // The prefetch's progress as the session lane last reported it, for stopKeeping()'s report.
    std::atomic<std::int64_t> keepDone{0}, keepOf{0};
    std::atomic<OperationId> prefetchOp{0}; // the one prefetch waiting or running

    // Keeping conversations for offline reading: the session lane's alone.
    std::deque<std::string> keepLeft;               // thread ids still to fetch, newest first
    std::int64_t keepWant = 0;                      // the newest inbox threads to keep this round
    std::int64_t keepListed = 0;                    // how far the inbox's whole pages reach this round
    std::chrono::steady_clock::time_point keepSaid; // the last progress said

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

    // --- the mail kept on this computer (EngineStore.cpp)

    // What the run delivers goes into got too, for the store; nothing when no mail is kept.
    void tap(detail::Run& run, detail::Delivered& got)
    {
        if (kept.enabled())
            run.setTap([&got](const Report& r) { got.take(r); });
    }
    // Hands f(store) to the store lane and waits for it; a StoreError ends only that call. From the
    // session lane only.
    void keep(detail::Run& run, const std::function<void(store::Store&)>& f);
    // Hands f(store) to the store lane without waiting for it: it runs before any store-lane work
    // asked after it. For background work only (a prefetch), whose writes no Finished waits for.
    void keepLater(std::function<void(store::Store&)> f);
    // On the store lane: search rows still owed are made in steps of background work.
    void indexLater();
    void indexStep();
    bool indexing = false; // the store lane's alone: a step of indexLater() waits
    // What a listing delivered, as one page; after an inbox's whole first page, keeping the newest
    // conversations begins.
    void keepPage(detail::Run& run, const protocol::ListTarget& target, std::int64_t start,
                  const detail::Delivered& got, const Outcome& outcome);
    void keepConversation(detail::Run& run, const std::string& threadId, const detail::Delivered& got,
                          const Outcome& outcome);
    void keepFacts(detail::Run& run, const detail::Delivered& got);
    // After a sign-in as this user: the store of the account, switched to when another was open.
    void keepAccount(detail::Run& run, const std::string& user);
    void startKeeping(detail::Run& run, const detail::Delivered& firstPage);
    // What is still to fetch of the newest keepWant, and the progress to say.
    void recountKeeping(detail::Run& run);
    Outcome prefetch(detail::Run& run);
    OperationId enqueuePrefetch();

    // --- work made without the service (EngineWaiting.cpp)

    // Whether actions and sends can wait for the service (mail is kept on this computer).
    bool mayWait() const;
    // Queues an action the service cannot be asked for now (an undo takes its waiting action back
    // instead); the outcome to end with, none when there is no store to keep it in.
    std::optional<Outcome> queueAction(detail::Run& run, protocol::ThreadAction action, const std::string& threadId,
                                       const std::string& label);
    // An undo of a thread's newest waiting action, made while connected: taken out of the queue.
    std::optional<Outcome> takeBack(detail::Run& run, protocol::ThreadAction action, const std::string& threadId,
                                    const std::string& label);
    // Keeps the message in the Outbox; the outcome to end with, none when there is no store to keep
    // it in. Its files are read into the store and removed, as a send removes them.
    std::optional<Outcome> keepInOutbox(detail::Run& run, const protocol::MailMessage& message);
    // The message as the Outbox would keep it (its files' bytes read now); none, with the problem,
    // when it cannot wait there.
    std::optional<store::OutboxMessage> outboxCopy(const protocol::MailMessage& message, std::string& problem) const;
    // Keeps a copy made before a send whose outcome says nothing reached, or may have reached, the
    // service (posted: asked about before it is posted again).
    std::optional<Outcome> keepCopy(detail::Run& run, const store::OutboxMessage& copy, bool posted);
    // A send that found no service, or lost its answer: the service is asked at once whether it
    // took the message (then it was sent); otherwise it waits in the Outbox (in Posting while
    // nobody could say). None without a store.
    std::optional<Outcome> afterLostAnswer(detail::Run& run, const store::OutboxMessage& copy);
    // After a sign-in: the queue in order, then the Outbox, each once; report::Waiting after.
    void replayWaiting(detail::Run& run);
    OperationId enqueueReplay();
    void reportWaiting(detail::Run& run, std::vector<std::string> said = {});
    // Before a request of the user's while signed in: what still waits goes first, in order.
    void sendWaitingFirst(detail::Run& run);
    // Something may wait to be sent (the session lane's alone): true at start, for what the last
    // run left; false once a replay has sent all it could.
    bool waitingWork = true;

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

} // namespace tarnbox::engine
