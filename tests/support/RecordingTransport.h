/*
 * Wraps another transport and keeps a copy of what passes through; the copy is made before the
 * call is forwarded, so a request that fails is listed too.
 */
#pragma once

#include "core/Transfer.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnbox::testing {

// Keeps every request (from any thread) on its way to the real transport.
class RecordingTransport : public core::HttpTransport
{
public:
    explicit RecordingTransport(std::shared_ptr<core::HttpTransport> real) : real_(std::move(real)) {}

    core::RawResponse perform(const core::TransferRequest& request, const core::ProgressCallback& progress,
                              std::stop_token stop) override
    {
        {
            // The lock ends before the transfer starts, so slow requests can overlap and the list
            // can be read meanwhile.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        return real_->perform(request, progress, std::move(stop));
    }

    std::vector<core::TransferRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::vector<std::string> urls() const
    {
        std::vector<std::string> urls;
        // Walks a copy, so no lock is held here.
        for (const auto& request : requests())
            urls.push_back(request.url);
        return urls;
    }

private:
    std::shared_ptr<core::HttpTransport> real_;
    mutable std::mutex mutex_;
    std::vector<core::TransferRequest> requests_;
};

} // namespace tarnbox::testing
