#pragma once
// Passwords, one-time continuation codes and sessions.
#include "service/Store.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnbox::service {

enum class HashCost {
    Interactive, // libsodium's interactive limits: the default for real accounts
    Minimal      // the lowest limits: only for throwaway test and benchmark data
};

std::string hashPassword(const std::string& password, HashCost cost);
// At most two verifications run at once: each may take 64 MiB and most of a core.
bool verifyPassword(const std::string& hash, const std::string& password);

struct SignIn
{
    std::string loginToken; // the account-session cookie
    std::string code;       // the one-time _sgh code bound to it
};

struct MailSession
{
    std::int64_t accountId = 0;
    std::string sid;
    std::string actionToken;
    std::int64_t expires = 0;
};

constexpr std::int64_t kLoginSeconds = 600;
constexpr std::int64_t kCodeSeconds = 300;

class Sessions
{
public:
    explicit Sessions(Store& store) : store_(store) {}
    SignIn beginSignIn(std::int64_t accountId, std::int64_t now);
    // Consumes the code when it is unused, unexpired and bound to the given account session (any
    // live one when none is given: a browser sends the account host's cookie to that host only).
    std::optional<MailSession> redeem(const std::string& code, const std::string& loginToken, std::int64_t now,
                                      std::int64_t lifetime);
    std::optional<MailSession> find(const std::string& sid, std::int64_t now);
    void end(const std::string& sid);
    void purgeExpired(std::int64_t now);

private:
    Store& store_;
};

} // namespace tarnbox::service
