#include "service/SignInThrottle.h"

#include <algorithm>
#include <chrono>

namespace tarnbox::service {

SignInThrottle::SignInThrottle(Policy policy, Clock clock) : policy_(policy), clock_(std::move(clock))
{
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

bool SignInThrottle::waiting(Records& records, const std::string& key, std::int64_t now) const
{
    const auto found = records.find(key);
    if (found == records.end()) {
        return false;
    }
    if (now - found->second.lastFailure >= policy_.forgetMs) {
        records.erase(found);
        return false;
    }
    return now < found->second.openAt;
}

void SignInThrottle::makeRoom(Records& records, std::int64_t now) const
{
    std::erase_if(records, [&](const auto& item) { return now - item.second.lastFailure >= policy_.forgetMs; });
    while (records.size() >= policy_.maxRecords) {
        // The fewest failures go first: a flood of made-up names must not wipe a real account's record.
        const auto least = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return a.second.failures != b.second.failures ? a.second.failures < b.second.failures
                                                          : a.second.lastFailure < b.second.lastFailure;
        });
        records.erase(least);
    }
}

void SignInThrottle::fail(Records& records, const std::string& key, int free, std::int64_t now)
{
    if (records.find(key) == records.end()) {
        makeRoom(records, now);
    }
    Record& r = records[key];
    r.failures = std::min(r.failures + 1, 1000);
    r.lastFailure = now;
    const int beyond = r.failures - free;
    if (beyond > 0) {
        std::int64_t wait = policy_.firstWaitMs;
        for (int i = 1; i < beyond && wait < policy_.longestWaitMs; ++i) {
            wait *= 2;
        }
        r.openAt = now + std::min(wait, std::max(policy_.longestWaitMs, policy_.firstWaitMs));
    }
}

bool SignInThrottle::mayCheck(const std::string& account, const std::string& address)
{
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_();
    const bool accountWaits = waiting(accounts_, account, now);
    const bool addressWaits = waiting(addresses_, address, now);
    return !accountWaits && !addressWaits;
}

void SignInThrottle::failed(const std::string& account, const std::string& address)
{
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_();
    fail(accounts_, account, policy_.freeForAccount, now);
    fail(addresses_, address, policy_.freeForAddress, now);
}

void SignInThrottle::succeeded(const std::string& account)
{
    // The address keeps its record until it is forgotten: signing in to an account of one's own
    // must not buy more guesses at another's.
    std::lock_guard lock(mutex_);
    accounts_.erase(account);
}

void SignInThrottle::setFirstWait(std::int64_t ms)
{
    std::lock_guard lock(mutex_);
    policy_.firstWaitMs = std::max<std::int64_t>(ms, 1);
}

} // namespace tarnbox::service
