#pragma once
// Records what an engine reports, in order, and lets a test wait for an operation's start or end.

#include "engine/Listener.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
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
            Labels,
            Stored,
            StoreState,
            StoredSearch,
            Keeping,
            Queued,
            Waiting,
            Outbox,
        };
        Event(Kind k, engine::OperationId i = 0, std::size_t n = 0, std::string t = {})
            : kind(k), id(i), count(n), text(std::move(t))
        {}
        Kind kind;
        engine::OperationId id;
        std::size_t count; // rows or lines in a batch
        std::string text;  // a status text
    };

    void deliver(engine::OperationId id, engine::Report report) override
    {
        namespace r = engine::report;
        using K = Event::Kind;
        std::lock_guard lock(mutex_);
        std::visit(engine::Handlers{
                       [&](r::Started&) {
                           events_.push_back({K::Started, id});
                       },
                       [&](r::Finished& f) {
                           events_.push_back({K::Finished, id});
                           outcomes_[id] = f.outcome;
                       },
                       [&](r::ThreadRows& t) { append(K::Threads, id, threads_, t.rows); },
                       [&](r::MessageRows& m) { append(K::Messages, id, messages_, m.rows); },
                       [&](r::MessageCards& c) { append(K::Cards, id, cards_, c.cards); },
                       [&](r::BodyLines& b) { append(K::Body, id, body_, b.lines); },
                       [&](r::ConversationLabels& c) {
                           events_.push_back({K::Labels, id, c.labels.size(), c.threadId});
                       },
                       [&](r::ListPage& p) {
                           events_.push_back({K::Facts, id, 0, "ts"});
                           facts_[id].summary = p.summary;
                       },
                       [&](r::UnreadCounts& c) {
                           events_.push_back({K::Facts, id, 0, "ds"});
                           facts_[id].counts = c.counts;
                       },
                       [&](r::Labels& l) {
                           events_.push_back({K::Facts, id, l.labels.size(), "ct"});
                           facts_[id].labels = std::move(l.labels);
                       },
                       [&](r::Quota& q) {
                           events_.push_back({K::Facts, id, 0, "qu"});
                           facts_[id].quota = q.quota;
                       },
                       [&](r::StatusText& t) {
                           events_.push_back({K::Status, id, 0, std::move(t.text)});
                       },
                       [&](r::PageText& p) {
                           events_.push_back({K::Page, id, 1, p.text});
                           pages_[id] += p.text;
                       },
                       [&](r::Progress&) {
                           events_.push_back({K::Progress, id});
                       },
                       [&](r::SessionChanged& c) {
                           events_.push_back({K::Session, id, 0, c.session.connected ? "connected" : "disconnected"});
                       },
                       [&](r::AccountWindowRequested&) {
                           events_.push_back({K::AccountWindow, id});
                       },
                       [&](r::Contacts& c) { contacts_[id] = std::move(c.contacts); },
                       [&](r::Stored& s) {
                           events_.push_back({K::Stored, id, 0, std::to_string(s.asOf)});
                       },
                       [&](r::StoreState& s) {
                           events_.push_back({K::StoreState, id, 0, s.setAside});
                           storeStates_.push_back(s);
                       },
                       [&](r::StoredSearch& s) {
                           events_.push_back({K::StoredSearch, id, static_cast<std::size_t>(s.held)});
                           searches_[id] = s;
                       },
                       [&](r::Keeping& k) {
                           events_.push_back({K::Keeping, id, static_cast<std::size_t>(k.done)});
                           keeping_.push_back(k);
                       },
                       [&](r::Queued& q) {
                           events_.push_back(
                               {K::Queued, id, static_cast<std::size_t>(q.seq), q.waiting ? "waiting" : "taken back"});
                       },
                       [&](r::Outbox& o) {
                           events_.push_back({K::Outbox, id, o.messages.size()});
                           outbox_[id] = std::move(o.messages);
                       },
                       [&](r::Waiting& w) {
                           events_.push_back({K::Waiting, id, static_cast<std::size_t>(w.actions + w.outbox)});
                           waiting_.push_back(w);
                       },
                   },
                   report);
        changed_.notify_all();
    }

    // Waits until the operation has begun to run; throws after the timeout.
    void waitStarted(engine::OperationId id, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        waitUntil([&] { return countLocked(Event::Kind::Started, id) != 0; }, timeout,
                  "operation " + std::to_string(id) + " did not start");
    }

    // Waits for a report::Keeping that `ready` takes, made after the first `after` of them.
    template <typename Ready>
    engine::report::Keeping waitKeeping(Ready ready, std::size_t after = 0,
                                        std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        auto found = [&] {
            return std::find_if(keeping_.begin() + static_cast<std::ptrdiff_t>(std::min(after, keeping_.size())),
                                keeping_.end(), ready);
        };
        waitUntil([&] { return found() != keeping_.end(); }, timeout, "no such report of keeping");
        std::lock_guard lock(mutex_);
        return *found();
    }

    // Waits for the end of an operation; throws after the timeout.
    engine::Outcome wait(engine::OperationId id, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        waitUntil([&] { return outcomes_.count(id) != 0; }, timeout,
                  "operation " + std::to_string(id) + " did not end");
        std::lock_guard lock(mutex_);
        return outcomes_.at(id);
    }
    // Whether the operation has ended (without waiting).
    bool ended(engine::OperationId id) const
    {
        std::lock_guard lock(mutex_);
        return outcomes_.count(id) != 0;
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<protocol::ThreadRow> threads(engine::OperationId id) const { return get(threads_, id); }
    std::vector<protocol::MessageRow> messages(engine::OperationId id) const { return get(messages_, id); }
    std::vector<std::string> body(engine::OperationId id) const { return get(body_, id); }
    std::vector<protocol::MessageCard> cards(engine::OperationId id) const { return get(cards_, id); }
    std::string page(engine::OperationId id) const { return get(pages_, id); }
    std::vector<protocol::Contact> contacts(engine::OperationId id) const { return get(contacts_, id); }
    // Account-level reports, in the order made, whatever operation carried them.
    std::vector<engine::report::StoreState> storeStates() const { return copy(storeStates_); }
    std::vector<engine::report::Keeping> keeping() const { return copy(keeping_); }
    std::vector<engine::report::Waiting> waiting() const { return copy(waiting_); }
    std::vector<store::OutboxMessage> outbox(engine::OperationId id) const { return get(outbox_, id); }
    std::optional<engine::report::StoredSearch> storedSearch(engine::OperationId id) const
    {
        std::lock_guard lock(mutex_);
        const auto it = searches_.find(id);
        return it == searches_.end() ? std::nullopt : std::optional(it->second);
    }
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
        return countLocked(kind, id);
    }
    // Of every operation.
    std::size_t count(Event::Kind kind) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; }));
    }

private:
    std::size_t countLocked(Event::Kind kind, engine::OperationId id) const
    {
        std::size_t n = 0;
        for (const Event& e : events_)
            n += e.kind == kind && e.id == id ? 1 : 0;
        return n;
    }
    template <typename Ready> void waitUntil(Ready ready, std::chrono::seconds timeout, const std::string& failure)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, ready))
            throw std::runtime_error(failure);
    }
    template <typename T>
    void append(Event::Kind kind, engine::OperationId id, std::map<engine::OperationId, std::vector<T>>& to,
                std::vector<T>& batch)
    {
        events_.push_back({kind, id, batch.size()});
        auto& all = to[id];
        all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    template <typename T> T copy(const T& value) const
    {
        std::lock_guard lock(mutex_);
        return value;
    }
    template <typename T> T get(const std::map<engine::OperationId, T>& map, engine::OperationId id) const
    {
        std::lock_guard lock(mutex_);
        const auto it = map.find(id);
        return it == map.end() ? T{} : it->second;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::map<engine::OperationId, engine::Outcome> outcomes_;
    std::map<engine::OperationId, std::vector<protocol::ThreadRow>> threads_;
    std::map<engine::OperationId, std::vector<protocol::MessageRow>> messages_;
    std::map<engine::OperationId, std::vector<std::string>> body_;
    std::map<engine::OperationId, std::vector<protocol::MessageCard>> cards_;
    std::map<engine::OperationId, std::string> pages_;
    std::map<engine::OperationId, std::vector<protocol::Contact>> contacts_;
    std::map<engine::OperationId, protocol::ListFacts> facts_;
    std::vector<engine::report::StoreState> storeStates_;
    std::vector<engine::report::Keeping> keeping_;
    std::vector<engine::report::Waiting> waiting_;
    std::map<engine::OperationId, std::vector<store::OutboxMessage>> outbox_;
    std::map<engine::OperationId, engine::report::StoredSearch> searches_;
};

} // namespace tarnbox::testing
