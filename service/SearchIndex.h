#pragma once
// The full-text index of the messages: subject, body, sender (name and address), recipients
// (To and CC) and attachment names, read through a view of the tables it indexes and kept in
// step with them by triggers.
#include "service/Db.h"

namespace tarnbox::service {

// Creates the index and its triggers when missing and fills it from the messages already
// stored, so a database from before the index gains it on open. Call inside a transaction.
void ensureSearchIndex(Connection& conn);

} // namespace tarnbox::service
