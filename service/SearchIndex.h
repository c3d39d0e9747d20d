#pragma once
// The full-text index of the threads: one row per thread holding the subjects, bodies, senders
// (name and address), recipients (To and CC) and attachment names of all its messages. Its rowid
// is the thread's listing key, so a search walks it newest first and stops once a page is full.
// It is read through a view of the tables it indexes and kept in step with them by triggers.
#include "service/Db.h"

#include <cstdint>

namespace tarnbox::service {

// The listing key of a thread: newest date, then id, as one integer that sorts the same way.
// Thread ids stay below 2^21 (2,097,152 threads: twice init-demo's most) and dates within
// +-2^32 s (a date beyond is counted as the bound). The index stores each term's keys as
// differences, so the fewer bits below the date the smaller it is: with 2^30 a difference of
// an hour's mail took 6-7 bytes, with 2^21 it takes 5.
constexpr std::int64_t kThreadKeyIdBits = 21;
constexpr std::int64_t kThreadKeyIdMask = (std::int64_t{1} << kThreadKeyIdBits) - 1;
constexpr std::int64_t kThreadKeyDateBound = std::int64_t{1} << 32;
std::int64_t threadKey(std::int64_t lastDate, std::int64_t threadId);

// The same key in SQL over a threads row `t`.
extern const char* const kThreadKeySql;

// Spans of thread dates counted per account (thread_spans): a span is last_date >> this.
constexpr int kThreadSpanBits = 19;

// The index's term for "the thread has an attachment": a token no query typed can hold (the
// parser refuses control characters), written before the thread's attachment names.
constexpr const char* kAttachedToken = "\x1f\x1f";
// The same for "the thread has this label" (the prefix, then the label's id), "a message of the
// thread is starred" and "... is unread".
constexpr const char* kLabelTokenPrefix = "\x1fl";
constexpr const char* kStarredToken = "\x1fstar";
constexpr const char* kUnreadToken = "\x1funread"; // a message of the thread is unread

// Creates the index and its triggers when missing and fills it from the mail already stored,
// so a database from before it gains it on open (the per-message index it replaces is dropped).
// Call inside a transaction.
void ensureSearchIndex(Connection& conn);

} // namespace tarnbox::service
