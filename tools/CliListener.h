#pragma once
// What the engine tells tarnbox-cli, turned into JSON lines on the engine's worker.
#include "CliListing.h"
#include "CliMail.h"
#include "JsonLines.h"
#include "ListJsonLines.h"

#include "core/CodePage.h"
#include "engine/Engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnbox::tools::cli {

// Runs on the engine's worker: formats what arrives and hands it to the waiting thread, never
// waiting itself. Body lines are held until their operation ends, so they follow its rows.
class CliListener final : public engine::Listener
{
public:
    explicit CliListener(const core::CodePage& codePage) : codePage_(codePage) {}

    struct News
    {
        std::string output;
        std::optional<std::pair<std::int64_t, std::int64_t>> progress;
        std::optional<engine::Outcome> signIn;
        std::optional<engine::Outcome> command;
        std::vector<std::pair<engine::OperationId, engine::Outcome>> ended; // since the last wait, in order
    };

    // show THREAD: each message's card line, then its body lines (set before the engine starts).
    void showCards(bool on) { cardsWanted_ = on; }
    // No rows printed (save reads a conversation only for its cards).
    void quiet(bool on) { quiet_ = on; }
    // Listings: a page line after each page's rows; a thread printed once however many pages hold it.
    void pageLines(bool on) { pageLines_ = on; }
    std::vector<protocol::MessageCard> cards() const
    {
        std::lock_guard lock(mutex_);
        return cards_;
    }
    // What a listing's page gave, once its operation has ended.
    PageRead pageRead(engine::OperationId id) const
    {
        std::lock_guard lock(mutex_);
        const auto it = pages_.find(id);
        return it == pages_.end() ? PageRead{} : it->second;
    }

    // What arrived since the last call, once something did or the timeout passed.
    News wait(engine::OperationId signIn, engine::OperationId command, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, timeout, [&] { return std::exchange(changed_, false); });
        News news{std::exchange(output_, {}), std::exchange(progress_, {}), {}, {}, std::exchange(ended_, {})};
        if (const auto it = finished_.find(signIn); it != finished_.end())
            news.signIn = it->second;
        if (const auto it = finished_.find(command); it != finished_.end())
            news.command = it->second;
        return news;
    }

    void deliver(engine::OperationId id, engine::Report report) override
    {
        namespace r = engine::report;
        std::visit(engine::Handlers{
                       [&](r::Finished& f) { finished(id, f.outcome); },
                       [&](r::ThreadRows& t) { threadRows(id, std::move(t.rows)); },
                       [&](r::ListPage& p) { listPage(id, p.summary); },
                       [&](r::UnreadCounts& c) { unreadCounts(id, c.counts); },
                       [&](r::Labels& l) { labels(id, std::move(l.labels)); },
                       [&](r::Quota& q) { quota(id, q.quota); },
                       [&](r::MessageRows& m) { messageRows(std::move(m.rows)); },
                       [&](r::MessageCards& c) { messageCards(std::move(c.cards)); },
                       [&](r::PageText& p) { append(output_, codePage_.toUtf8(p.text)); }, // a message's source
                       [&](r::Contacts& c) { contacts(c.contacts); },
                       [&](r::BodyLines& b) { bodyLines(std::move(b.lines)); },
                       [&](r::Progress& p) { progress(p.total, p.now); },
                       [](auto&) {},
                   },
                   report);
    }

private:
    void finished(engine::OperationId id, const engine::Outcome& outcome)
    {
        std::lock_guard lock(mutex_);
        output_ += std::exchange(heldBody_, {});
        if (outcome.ok())
            output_ += heldPage_; // a refused search's page says nothing of a list
        heldPage_.clear();
        if (cardsWanted_)
            output_ += CardLines(std::exchange(cards_, {}), std::exchange(heldLines_, {}), codePage_);
        finished_.emplace(id, outcome);
        ended_.emplace_back(id, outcome);
        changed_ = true;
        wake_.notify_one();
    }
    void threadRows(engine::OperationId id, std::vector<protocol::ThreadRow> rows)
    {
        std::lock_guard lock(mutex_);
        pages_[id].rows += rows.size();
        if (quiet_)
            return;
        for (const auto& row : rows)
            if (!pageLines_ || printed_.insert(row.ThreadId).second)
                output_ += ThreadJsonLine(row, codePage_);
        changed_ = true;
        wake_.notify_one();
    }
    void listPage(engine::OperationId id, const protocol::ListSummary& summary)
    {
        std::lock_guard lock(mutex_);
        pages_[id].summary = summary;
        if (pageLines_)
            heldPage_ = PageJsonLine(summary);
    }
    void unreadCounts(engine::OperationId id, const protocol::UnreadCounts& counts)
    {
        std::lock_guard lock(mutex_);
        pages_[id].counts = counts;
    }
    void labels(engine::OperationId id, std::vector<protocol::LabelCount> labels)
    {
        std::lock_guard lock(mutex_);
        pages_[id].labels = std::move(labels);
    }
    void quota(engine::OperationId id, const protocol::Quota& quota)
    {
        std::lock_guard lock(mutex_);
        pages_[id].quota = quota;
    }
    void messageRows(std::vector<protocol::MessageRow> rows)
    {
        if (quiet_)
            return;
        std::string text;
        for (const auto& row : rows)
            text += MessageJsonLine(row, codePage_);
        append(output_, text);
    }
    void messageCards(std::vector<protocol::MessageCard> cards)
    {
        std::lock_guard lock(mutex_);
        cards_.insert(cards_.end(), std::make_move_iterator(cards.begin()), std::make_move_iterator(cards.end()));
    }
    void contacts(const std::vector<protocol::Contact>& contacts)
    {
        std::string text;
        for (const auto& c : contacts)
            text += ContactJsonLine(c, codePage_);
        append(output_, text);
    }
    void bodyLines(std::vector<std::string> lines)
    {
        if (quiet_)
            return;
        if (cardsWanted_) {
            std::lock_guard lock(mutex_);
            heldLines_.insert(heldLines_.end(), lines.begin(), lines.end());
            return;
        }
        std::string text;
        for (const auto& line : lines)
            text += BodyJsonLine(line, codePage_);
        append(heldBody_, text);
    }
    void progress(std::int64_t total, std::int64_t now)
    {
        std::lock_guard lock(mutex_);
        progress_.emplace(total, now);
        changed_ = true;
        wake_.notify_one();
    }

    void append(std::string& to, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        to += text;
        changed_ = true;
        wake_.notify_one();
    }

    const core::CodePage& codePage_;
    bool cardsWanted_ = false; // set before the engine starts
    bool quiet_ = false;
    bool pageLines_ = false;
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable wake_;
    std::string output_;
    std::string heldBody_;
    std::string heldPage_; // the page line, until its operation is known to have succeeded
    std::optional<std::pair<std::int64_t, std::int64_t>> progress_;
    std::map<engine::OperationId, engine::Outcome> finished_;
    std::vector<std::pair<engine::OperationId, engine::Outcome>> ended_;
    std::vector<protocol::MessageCard> cards_;
    std::vector<std::string> heldLines_; // show THREAD's body lines, until its cards are in
    std::map<engine::OperationId, PageRead> pages_;
    std::set<std::string> printed_; // the threads a listing has printed
    bool changed_ = false;          // something arrived since the last wait
};

} // namespace tarnbox::tools::cli
