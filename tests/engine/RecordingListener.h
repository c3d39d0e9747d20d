/*
 * Turns the engine's callbacks into one ordered event log plus per-operation stores of rows,
 * texts, facts and outcomes. A single mutex covers all of it, so callbacks may arrive on another
 * thread while the test reads. The usual order is to start an operation, pass its id to wait(),
 * then read the stores by that id. Readers return copies, and an id with no data gives an empty
 * value, so a test that reads before wait() may see only part of the result.
 */
#pragma once
// Records what an engine reports, in order, and lets a test wait for an operation's end.

#include "engine/Listener.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tarnbox::testing {

class RecordingListener : public engine::Listener
{
public:
    using Clock = std::chrono::steady_clock;
    // One entry of the log. The kind decides what the other fields mean: count is a batch size for
    // rows, cards and body lines, and text holds a status, a piece of page, a session state or a
    // facts tag.
    struct Event
    {
        enum class Kind {
            Started,
            Finished,
            Threads,
            Messages,
            Body,
            Status,
            Progress,
            Session,
            AccountWindow,
            Page,
            Cards,
            Facts,
        };
        Event(Kind k, engine::OperationId i = 0, std::size_t n = 0, std::string t = {})
            : kind(k), id(i), count(n), text(std::move(t))
        {}
        Kind kind;
        engine::OperationId id;
        std::size_t count; // rows or lines in a batch
        std::string text;  // a status text
        // Stamped when the event is built, on the steady clock, so a test can subtract its own
        // steady_clock::now() from it.
        Clock::time_point at = Clock::now();
    };

    void operationStarted(engine::OperationId id, engine::OperationKind) override { add({Event::Kind::Started, id}); }
    void operationFinished(engine::OperationId id, engine::OperationKind, const engine::Outcome& outcome) override
    {
        // The Finished event and the outcome are stored under one lock before waiters wake. A test
        // that returns from wait() therefore finds the Finished event in the log as well.
        std::lock_guard lock(mutex_);
        events_.push_back({Event::Kind::Finished, id});
        outcomes_[id] = outcome;
        changed_.notify_all();
    }
    void threadRows(engine::OperationId id, std::vector<protocol::ThreadRow> rows) override
    {
        std::lock_guard lock(mutex_);
        // Each batch leaves its own event with its own size, while the rows gather in one vector
        // in order of arrival. Batches of 20, 20 and 5 give three events and 45 rows.
        events_.push_back({Event::Kind::Threads, id, rows.size()});
        auto& all = threads_[id];
        all.insert(all.end(), rows.begin(), rows.end());
    }
    void messageRows(engine::OperationId id, std::vector<protocol::MessageRow> rows) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({Event::Kind::Messages, id, rows.size()});
        auto& all = messages_[id];
        all.insert(all.end(), rows.begin(), rows.end());
    }
    void messageCards(engine::OperationId id, std::vector<protocol::MessageCard> cards) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({Event::Kind::Cards, id, cards.size()});
        auto& all = cards_[id];
        all.insert(all.end(), cards.begin(), cards.end());
    }
    void bodyLines(engine::OperationId id, std::vector<std::string> lines) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({Event::Kind::Body, id, lines.size()});
        auto& all = body_[id];
        all.insert(all.end(), lines.begin(), lines.end());
    }
    void listPage(engine::OperationId id, const protocol::ListSummary& summary) override
    {
        std::lock_guard lock(mutex_);
        // Four callbacks share the kind Facts, and the short text tells them apart in the log.
        // Each sets its own field of the operation's facts, so they may come in any order; a
        // repeated call replaces that field.
        events_.push_back({Event::Kind::Facts, id, 0, "ts"});
        facts_[id].summary = summary;
    }
    void unreadCounts(engine::OperationId id, const protocol::UnreadCounts& counts) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({Event::Kind::Facts, id, 0, "ds"});
        facts_[id].counts = counts;
    }
    void labels(engine::OperationId id, const std::vector<protocol::LabelCount>& labels) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({Event::Kind::Facts, id, labels.size(), "ct"});
        facts_[id].labels = labels;
    }
    void quota(engine::OperationId id, const protocol::Quota& quota) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({Event::Kind::Facts, id, 0, "qu"});
        facts_[id].quota = quota;
    }
    void statusText(engine::OperationId id, const std::string& text) override
    {
        add({Event::Kind::Status, id, 0, text});
    }
    void pageText(engine::OperationId id, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        // The log keeps each piece of text separately, while pages_ joins the pieces in order of
        // arrival.
        events_.push_back({Event::Kind::Page, id, 1, text});
        pages_[id] += text;
    }
    // Only the fact that progress was reported is kept, not its numbers; tests count these events
    // to see how often it comes.
    void progress(engine::OperationId id, std::int64_t, std::int64_t) override { add({Event::Kind::Progress, id}); }
    void sessionChanged(const engine::SessionView& view) override
    {
        // A session change carries no operation id, so it is logged under id 0 and counted with
        // that id.
        add({Event::Kind::Session, 0, 0, view.connected ? "connected" : "disconnected"});
    }
    void accountWindowRequested(engine::OperationId id) override { add({Event::Kind::AccountWindow, id}); }

    // Waits for the end of an operation; throws after the timeout.
    engine::Outcome wait(engine::OperationId id, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        // The predicate looks at the stored outcome, so an operation that ended before this call
        // returns at once and a spurious wake-up goes back to waiting. The lock is released while
        // waiting, which lets the callbacks record.
        if (!changed_.wait_for(lock, timeout, [&] { return outcomes_.count(id) != 0; }))
            throw std::runtime_error("operation " + std::to_string(id) + " did not end");
        return outcomes_.at(id);
    }

    std::vector<Event> events() const
    {
        // The copy is made under the lock, so a test can loop over it while the engine goes on
        // reporting.
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<protocol::ThreadRow> threads(engine::OperationId id) const { return get(threads_, id); }
    std::vector<protocol::MessageRow> messages(engine::OperationId id) const { return get(messages_, id); }
    std::vector<std::string> body(engine::OperationId id) const { return get(body_, id); }
    std::vector<protocol::MessageCard> cards(engine::OperationId id) const { return get(cards_, id); }
    std::string page(engine::OperationId id) const { return get(pages_, id); }
    // The page facts an operation reported (none of them: all empty).
    protocol::ListFacts facts(engine::OperationId id) const { return get(facts_, id); }
    std::vector<std::string> statusTexts(engine::OperationId id) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const Event& e : events_)
            if (e.kind == Event::Kind::Status && e.id == id)
                out.push_back(e.text);
        return out;
    }
    std::size_t count(Event::Kind kind, engine::OperationId id) const
    {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const Event& e : events_)
            n += e.kind == kind && e.id == id ? 1 : 0;
        return n;
    }

private:
    // Wakes nobody: wait() depends only on outcomes, which operationFinished() stores and
    // announces itself.
    void add(Event event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // The map comes in by reference and is first read under the lock. An unknown id yields an
    // empty T, so an empty result alone does not show that the operation ended.
    template <typename T> T get(const std::map<engine::OperationId, T>& map, engine::OperationId id) const
    {
        std::lock_guard lock(mutex_);
        const auto it = map.find(id);
        return it == map.end() ? T{} : it->second;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    // An id is present here exactly when its end has been reported; wait() relies on that.
    std::map<engine::OperationId, engine::Outcome> outcomes_;
    std::map<engine::OperationId, std::vector<protocol::ThreadRow>> threads_;
    std::map<engine::OperationId, std::vector<protocol::MessageRow>> messages_;
    std::map<engine::OperationId, std::vector<std::string>> body_;
    std::map<engine::OperationId, std::vector<protocol::MessageCard>> cards_;
    std::map<engine::OperationId, std::string> pages_;
    std::map<engine::OperationId, protocol::ListFacts> facts_;
};

} // namespace tarnbox::testing
