#pragma once
// Deterministic demo mail: two local accounts and a few hundred realistic threads.
#include "service/Auth.h"
#include "service/Db.h"

#include <cstdint>
#include <string>

namespace tarnbox::service {

struct DemoOptions
{
    std::string password = "tarnbox";      // for "demo"
    std::string otherPassword = "tarnbox"; // for "friend"
    int threads = 300;
    std::int64_t now = 0; // the newest mail's date; 0 = the current time
    HashCost cost = HashCost::Interactive;
};

constexpr const char* kDemoUser = "demo";
constexpr const char* kOtherUser = "friend";

// Returns false (and changes nothing) when the database already holds the demo account.
bool createDemo(Connection& conn, const DemoOptions& options);

} // namespace tarnbox::service
