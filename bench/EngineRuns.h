#pragma once
// What the engine benchmarks share: the demo account's engine settings, a listener that counts a
// listing's rows, the figures a measuring child process prints, and how it reads its own memory.
#include "engine/Engine.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace tarnbox::bench {

using testing::ServiceConfigOf;

// Signs in as the demo account.
inline engine::EngineConfig DemoEngineConfig(const core::ServiceConfig& service)
{
    engine::EngineConfig c;
    c.service = service;
    c.credentials = [] {
        return protocol::SignInCredentials{testing::ServiceProcess::kDemoUser, testing::ServiceProcess::kDemoPassword,
                                           8};
    };
    return c;
}

// Counts the rows and waits for the listing's end.
class RowCounter final : public engine::Listener
{
public:
    void deliver(engine::OperationId, engine::Report report) override
    {
        std::lock_guard lock(mutex_);
        if (const auto* rows = std::get_if<engine::report::ThreadRows>(&report))
            rows_ += rows->rows.size();
        if (const auto* end = std::get_if<engine::report::Finished>(&report)) {
            if (!end->outcome.ok())
                failure_ = end->outcome.message;
            if (end->kind == engine::OperationKind::List) {
                listed_ = true;
                done_.notify_all();
            }
        }
    }
    // Rows delivered by the listing; failure() says why when an operation failed.
    std::size_t waitForListing()
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return listed_; });
        return rows_;
    }
    std::string failure() const
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::size_t rows_ = 0;
    bool listed_ = false;
    std::string failure_;
};

// Runs a command (this executable in measuring mode) and reads its "name value" lines; nothing
// when it failed.
inline std::map<std::string, double> FiguresOfChild(const std::string& command)
{
    std::map<std::string, double> figures;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return figures;
    char name[64];
    double value;
    while (std::fscanf(out, "%63s %lf", name, &value) == 2)
        figures[name] = value;
    if (pclose(out) != 0)
        figures.clear();
    return figures;
}

// A field of /proc/self/status (VmRSS, VmHWM, ...), in bytes; 0 when it is missing.
inline double StatusBytes(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024.0;
    return 0;
}

} // namespace tarnbox::bench
