#pragma once
// What the engine tells tarnbox-cli, turned into JSON lines on the engine's worker.
#include "JsonLines.h"

#include "core/CodePage.h"
#include "engine/Engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
    };

    // What arrived since the last call, once something did or the timeout passed.
    News wait(engine::OperationId signIn, engine::OperationId command, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, timeout, [&] { return std::exchange(changed_, false); });
        News news{std::exchange(output_, {}), std::exchange(progress_, {}), {}, {}};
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
        finished_.emplace(id, outcome);
        changed_ = true;
        wake_.notify_one();
    }
    void threadRows(engine::OperationId, std::vector<protocol::ThreadRow> rows) override
    {
        std::string text;
        for (const auto& row : rows)
            text += ThreadJsonLine(row, codePage_);
        append(output_, text);
    }
    void messageRows(engine::OperationId, std::vector<protocol::MessageRow> rows) override
    {
        std::string text;
        for (const auto& row : rows)
            text += MessageJsonLine(row, codePage_);
        append(output_, text);
    }
    void bodyLines(engine::OperationId, std::vector<std::string> lines) override
    {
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
    std::mutex mutex_; // guards everything below
    std::condition_variable wake_;
    std::string output_;
    std::string heldBody_;
    std::optional<std::pair<std::int64_t, std::int64_t>> progress_;
    std::map<engine::OperationId, engine::Outcome> finished_;
    bool changed_ = false; // something arrived since the last wait
};

} // namespace tarnbox::tools::cli
