// The engine's side of the mail kept on this computer: the store lane's calls, what the session
// lane hands it, Work Offline and keeping the newest conversations for reading offline.
#include "EngineState.h"

#include <algorithm>
#include <chrono>

namespace tarnbox::engine {

const std::string kWorkingOffline = "Working offline.";

namespace {

const protocol::ListTarget kInbox{protocol::ListTarget::Kind::Folder, "inbox"};

bool IsInbox(const protocol::ListTarget& target)
{
    return target.kind == kInbox.kind && target.name == kInbox.name;
}

} // namespace

void Engine::State::keep(detail::Run& run, const std::function<void(store::Store&)>& f)
{
    if (!kept.enabled())
        return;
    std::optional<report::StoreState> change;
    scheduler.runOn(Lane::Store, [&] { change = kept.write(f); });
    if (change)
        run.deliver(std::move(*change));
}

void Engine::State::keepPage(detail::Run& run, const protocol::ListTarget& target, std::int64_t start,
                             const detail::Delivered& got, const Outcome& outcome)
{
    if (!kept.enabled() || (got.rows.empty() && !got.anyFacts()))
        return;
    // A page cut off or read in part only adds what it showed; it takes nobody out.
    const bool whole = outcome.ok() && !run.cancelled();
    keep(run, [&](store::Store& s) {
        if (got.rows.empty() && !whole) {
            s.writeFacts(got.facts);
            return;
        }
        store::ListedPage page;
        page.target = target;
        page.start = start;
        page.rows = got.rows;
        page.facts = got.facts;
        page.whole = whole;
        s.writePage(page);
    });
    if (whole && start == 0 && IsInbox(target))
        startKeeping(run, got);
}

void Engine::State::keepConversation(detail::Run& run, const std::string& threadId, const detail::Delivered& got,
                                     const Outcome& outcome)
{
    // A page read in part would take the bodies of the messages it did not reach.
    if (!outcome.ok() || run.cancelled() || got.cards.empty())
        return;
    keep(run, [&](store::Store& s) {
        s.writeConversation(threadId, got.cards, got.labels);
        s.applyAction(threadId, protocol::ThreadAction::MarkRead); // the service marked what it showed read
    });
}

void Engine::State::keepFacts(detail::Run& run, const detail::Delivered& got)
{
    if (got.anyFacts())
        keep(run, [&](store::Store& s) { s.writeFacts(got.facts); });
}

void Engine::State::keepAccount(detail::Run& run, const std::string& user)
{
    keepStopped = false;
    if (!kept.enabled() || user.empty())
        return;
    std::optional<report::StoreState> change;
    scheduler.runOn(Lane::Store, [&] { change = kept.use(store::Account{user, config.service.mailHost}); });
    if (change)
        run.deliver(std::move(*change));
}

namespace {

// Hears nothing: a background listing's pages are for the store, not the window.
class Unheard final : public Listener
{
public:
    void deliver(OperationId, Report) override {}
};

} // namespace

void Engine::State::startKeeping(detail::Run& run, const detail::Delivered& firstPage)
{
    const int newest = keepNewest;
    if (newest == 0 || keepStopped)
        return;
    keepListed = static_cast<std::int64_t>(firstPage.rows.size());
    const std::int64_t total =
        firstPage.facts.summary && firstPage.facts.summary->total ? *firstPage.facts.summary->total : keepListed;
    keepWant = newest < 0 ? total : std::min<std::int64_t>(newest, total);
    recountKeeping(run);
    if (keepLeft.empty() && keepListed >= keepWant)
        return;
    run.deliver(report::Keeping{keepDone, keepOf, false});
    if (!scheduler.waiting(prefetchOp))
        prefetchOp = enqueuePrefetch();
}

void Engine::State::recountKeeping(detail::Run& run)
{
    std::vector<std::string> missing;
    std::int64_t held = 0;
    keep(run, [&](store::Store& s) {
        missing = s.notKept(kInbox, keepWant);
        held = s.rows(kInbox, 0, 0).held;
    });
    keepLeft.assign(missing.begin(), missing.end());
    keepOf = keepWant;
    keepDone = std::min(keepWant, held) - static_cast<std::int64_t>(missing.size());
}

OperationId Engine::State::enqueuePrefetch()
{
    return scheduler.enqueue(Job::Prefetch, [this](detail::Run& run) { return prefetch(run); });
}

// One request per job, so a user's request waits at most for the one in flight: a conversation,
// or the inbox's next page when the newest wanted reach past the pages listed.
Outcome Engine::State::prefetch(detail::Run& run)
{
    if (offline || keepStopped || !session.dm.Connected) {
        keepLeft.clear();
        return Outcome{};
    }
    std::string threadId;
    while (!keepLeft.empty() && threadId.empty()) {
        threadId = keepLeft.front();
        keepLeft.pop_front();
        bool held = false; // opened by the user since the listing
        keep(run, [&](store::Store& s) { held = s.conversationSeenAt(threadId).has_value(); });
        if (held) {
            ++keepDone;
            threadId.clear();
        }
    }
    Outcome outcome;
    if (!threadId.empty()) {
        std::vector<protocol::MessageCard> cards;
        std::optional<std::vector<std::string>> labels;
        outcome = onSession(run, [&] { return detail::RunKeepConversation(run, session, threadId, cards, labels); });
        if (outcome.ok()) {
            keep(run, [&](store::Store& s) { s.writeConversation(threadId, cards, labels); });
            ++keepDone;
        }
    } else if (keepListed < keepWant) {
        Unheard nobody;
        detail::Run quiet(nobody, run.id(), run.stop(), run.batchRows());
        detail::Delivered page;
        quiet.setTap([&](const Report& r) { page.take(r); });
        outcome = onSession(run, [&] {
            page = {};
            return detail::RunList(quiet, session, kInbox, keepListed);
        });
        if (outcome.ok() && !run.cancelled()) {
            keep(run, [&](store::Store& s) {
                store::ListedPage listed;
                listed.target = kInbox;
                listed.start = keepListed;
                listed.rows = page.rows;
                listed.facts = page.facts;
                s.writePage(listed);
            });
            if (page.rows.empty())
                keepWant = keepListed; // the inbox ends here
            keepListed += static_cast<std::int64_t>(page.rows.size());
            recountKeeping(run);
        }
    }
    if (!outcome.ok()) {
        if (outcome.kind != Outcome::Kind::Cancelled) {
            keepLeft.clear(); // the next inbox listing tries again
            run.deliver(report::Keeping{keepDone, keepOf, true});
        }
        return outcome;
    }
    const bool more = !keepLeft.empty() || keepListed < keepWant;
    // A few times a second at most (a fast service answers hundreds a second), and the round's end.
    const auto now = std::chrono::steady_clock::now();
    if (!more || now - keepSaid >= std::chrono::milliseconds(200)) {
        keepSaid = now;
        run.deliver(report::Keeping{keepDone, keepOf, false});
    }
    if (more)
        prefetchOp = enqueuePrefetch();
    return outcome;
}

OperationId Engine::storedList(protocol::ListTarget target, std::int64_t start)
{
    return state_->scheduler.enqueue(
        Job::StoredListing, [state = state_.get(), target = std::move(target), start](detail::Run& run) {
            return detail::RunStoredList(run, state->kept, target, start, state->minutesWest);
        });
}

OperationId Engine::storedConversation(std::string threadId)
{
    return state_->scheduler.enqueue(
        Job::StoredConversation, [state = state_.get(), threadId = std::move(threadId)](detail::Run& run) {
            return detail::RunStoredConversation(run, state->kept, threadId, state->config.codePage);
        });
}

OperationId Engine::storeInfo()
{
    return state_->scheduler.enqueue(Job::StoreInfo, [state = state_.get()](detail::Run& run) {
        run.deliver(state->kept.state());
        return Outcome{};
    });
}

OperationId Engine::removeStore()
{
    return state_->scheduler.enqueue(Job::StoreInfo, [state = state_.get()](detail::Run& run) {
        try {
            run.deliver(state->kept.remove());
        } catch (const store::StoreError& e) {
            run.deliver(state->kept.state());
            return Outcome{Outcome::Kind::Failed, Outcome::Reason::LocalFile, 0, e.what(), {}};
        }
        return Outcome{};
    });
}

void Engine::setWorkOffline(bool offline)
{
    // Turned off while signed in: what waited is sent now, ahead of what the window asks next.
    if (!state_->offline.exchange(offline) || offline || !state_->mayWait())
        return;
    state_->enqueueReplay();
}

bool Engine::workOffline() const
{
    return state_->offline;
}

void Engine::setKeepNewest(int n)
{
    state_->keepNewest = n;
    state_->keepStopped = false;
}

void Engine::stopKeeping()
{
    state_->keepStopped = true;
    state_->scheduler.cancel(state_->prefetchOp);
    // Said from the store lane, which never waits behind the network.
    state_->scheduler.enqueue(Job::StoreInfo, [state = state_.get()](detail::Run& run) {
        run.deliver(report::Keeping{state->keepDone, state->keepOf, true});
        return Outcome{};
    });
}

} // namespace tarnbox::engine
