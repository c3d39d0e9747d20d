#pragma once
// Slows password guessing: repeated wrong passwords for one account, or from one client address,
// make the next password check wait. A sign-in inside a wait is refused as a wrong password is,
// without checking it, and neither counts nor lengthens the wait, so a stranger can keep the owner
// out for one wait at most after each guess that was checked.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnbox::service {

struct SignInPolicy
{
    int freeForAccount = 3;          // wrong passwords in a row before the first wait
    int freeForAddress = 10;         // more for an address: several accounts may sign in from one
    std::int64_t firstWaitMs = 1000; // doubled by each further failure
    std::int64_t longestWaitMs = 16000;
    std::int64_t forgetMs = 15 * 60 * 1000; // a record ends this long after its last failure
    std::size_t maxRecords = 10000;         // per kind; made-up names cannot grow memory
};

class SignInThrottle
{
public:
    using Policy = SignInPolicy;
    using Clock = std::function<std::int64_t()>; // milliseconds, steady

    explicit SignInThrottle(Policy policy = {}, Clock clock = {});

    // Whether a password may be checked now for the account (its name in lower case) from the address.
    bool mayCheck(const std::string& account, const std::string& address);
    void failed(const std::string& account, const std::string& address);
    void succeeded(const std::string& account);
    void setFirstWait(std::int64_t ms); // tests: a wait that no slow machine outlasts

private:
    struct Record
    {
        int failures = 0;
        std::int64_t lastFailure = 0;
        std::int64_t openAt = 0;
    };
    using Records = std::unordered_map<std::string, Record>;

    bool waiting(Records& records, const std::string& key, std::int64_t now) const;
    void fail(Records& records, const std::string& key, int free, std::int64_t now);
    void makeRoom(Records& records, std::int64_t now) const;

    Policy policy_;
    Clock clock_;
    std::mutex mutex_;
    Records accounts_;
    Records addresses_;
};

} // namespace tarnbox::service
