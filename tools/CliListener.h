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

    void operationFinished(engine::OperationId id, engine::OperationKind, const engine::Outcome& outcome) override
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
    void threadRows(engine::OperationId id, std::vector<protocol::ThreadRow> rows) override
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
    void listPage(engine::OperationId id, const protocol::ListSummary& summary) override
    {
        std::lock_guard lock(mutex_);
        pages_[id].summary = summary;
        if (pageLines_)
            heldPage_ = PageJsonLine(summary);
    }
    void unreadCounts(engine::OperationId id, const protocol::UnreadCounts& counts) override
    {
        std::lock_guard lock(mutex_);
        pages_[id].counts = counts;
    }
    void labels(engine::OperationId id, const std::vector<protocol::LabelCount>& labels) override
    {
        std::lock_guard lock(mutex_);
        pages_[id].labels = labels;
    }
    void quota(engine::OperationId id, const protocol::Quota& quota) override
    {
        std::lock_guard lock(mutex_);
        pages_[id].quota = quota;
    }
    void messageRows(engine::OperationId, std::vector<protocol::MessageRow> rows) override
    {
        if (quiet_)
            return;
        std::string text;
        for (const auto& row : rows)
            text += MessageJsonLine(row, codePage_);
        append(output_, text);
    }
    void messageCards(engine::OperationId, std::vector<protocol::MessageCard> cards) override
    {
        std::lock_guard lock(mutex_);
        cards_.insert(cards_.end(), std::make_move_iterator(cards.begin()), std::make_move_iterator(cards.end()));
    }
    // A message's source: printed as it is.
    void pageText(engine::OperationId, const std::string& text) override { append(output_, codePage_.toUtf8(text)); }
    void contacts(engine::OperationId, const std::vector<protocol::Contact>& contacts) override
    {
        std::string text;
        for (const auto& c : contacts)
            text += ContactJsonLine(c, codePage_);
        append(output_, text);
    }
    void bodyLines(engine::OperationId, std::vector<std::string> lines) override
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
    void progress(engine::OperationId, std::int64_t total, std::int64_t now) override
    {
        std::lock_guard lock(mutex_);
        progress_.emplace(total, now);
        changed_ = true;
        wake_.notify_one();
    }

private:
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
