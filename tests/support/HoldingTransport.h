#pragma once
// Holds chosen requests until the test lets them go, so "the answer comes later" is an event: the
// test waits until a request is held, does what it must while it is out and unanswered, then
// releases it. A held request that is stopped ends at once, as libcurl's does.

#include "core/Transfer.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnbox::testing {

class HoldingTransport : public core::HttpTransport
{
public:
    // real: where requests go once let through; none: a held request that is released fails
    // unreachable (for tests that never need an answer).
    explicit HoldingTransport(std::shared_ptr<core::HttpTransport> real = {}) : real_(std::move(real)) {}
    ~HoldingTransport() override { release(); }

    using Match = std::function<bool(const core::TransferRequest&)>;

    // The next `count` requests that match (every one: count 0) are held.
    void hold(Match match, std::size_t count = 1)
    {
        std::lock_guard lock(mutex_);
        rules_.push_back({std::move(match), count});
    }
    // Those whose address contains urlPart.
    void hold(std::string urlPart, std::size_t count = 1)
    {
        hold([part =
                  std::move(urlPart)](const core::TransferRequest& r) { return r.url.find(part) != std::string::npos; },
             count);
    }

    // Waits until `count` requests have been held since the start (released or not).
    void waitHeld(std::size_t count = 1, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return caught_ >= count; }))
            throw std::runtime_error("only " + std::to_string(caught_) + " of " + std::to_string(count) +
                                     " requests were held");
    }

    // Lets every request held so far go on; the rules stay for later requests.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = caught_;
        changed_.notify_all();
    }
    // Holds nothing more and lets every held request go on.
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        rules_.clear();
        released_ = caught_;
        changed_.notify_all();
    }

    // The held requests' addresses, in the order they came.
    std::vector<std::string> heldUrls() const
    {
        std::lock_guard lock(mutex_);
        return heldUrls_;
    }

    core::RawResponse perform(const core::TransferRequest& request, const core::ProgressCallback& progress,
                              std::stop_token stop) override
    {
        {
            std::unique_lock lock(mutex_);
            if (takeRule(request)) {
                const std::size_t ticket = ++caught_;
                heldUrls_.push_back(request.url);
                changed_.notify_all();
                // The guard only turns a forgotten release into a failure instead of a hang.
                if (!changed_.wait_for(lock, stop, std::chrono::minutes(2), [&] { return released_ >= ticket; })) {
                    if (stop.stop_requested())
                        throw core::TransferCancelled(core::HostOf(request.url));
                    throw core::TransferError(core::HostOf(request.url), "held and never released", 28, false);
                }
            }
        }
        if (!real_)
            throw core::TransferError(core::HostOf(request.url), "no transport behind the hold", 7, true);
        return real_->perform(request, progress, std::move(stop));
    }

private:
    struct Rule
    {
        Match match;
        std::size_t left; // 0: every one
    };
    bool takeRule(const core::TransferRequest& request) // mutex held
    {
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            if (!it->match(request))
                continue;
            if (it->left == 1)
                rules_.erase(it);
            else if (it->left > 1)
                --it->left;
            return true;
        }
        return false;
    }

    std::shared_ptr<core::HttpTransport> real_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Rule> rules_;
    std::vector<std::string> heldUrls_;
    std::size_t caught_ = 0;   // requests held so far
    std::size_t released_ = 0; // the first this many may go on
};

} // namespace tarnbox::testing
