#pragma once
// Stored folder and label counts, kept by triggers (see StoreCounters.cpp).
#include "service/Db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnbox::service {

struct Folder;

// Adds the counters and their triggers to a database without them, counting what it holds.
void ensureCounters(Connection& conn);

// A folder's (or label's) stored thread count, or unread thread count; none for a search.
std::optional<std::int64_t> storedCount(Connection& conn, std::int64_t accountId, const Folder& folder, bool unread);

// A folder's (or label's) stored count of the messages of its threads; none for a search.
std::optional<std::int64_t> storedMessages(Connection& conn, std::int64_t accountId, const Folder& folder);

// One column of the account's stored counts (such as "stored_bytes").
std::int64_t accountCounter(Connection& conn, std::int64_t accountId, const std::string& column);

} // namespace tarnbox::service
