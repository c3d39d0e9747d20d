#pragma once

#include "Outcome.h"
#include "protocol/Contacts.h"
#include "protocol/ListFacts.h"
#include "protocol/MessageCards.h"
#include "protocol/tbComponent.h"
#include "store/Store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnbox::engine {

// What callers may see of the session: no cookie, no token.
struct SessionView
{
    bool connected = false;
    friend bool operator==(const SessionView&, const SessionView&) = default;
};

// The reports an operation can make, one struct each. A new kind of report is a struct here, an
// entry in Report and a handler in the listeners that want it; the others ignore it.
namespace report {

// The operation begins to run: always its first report.
struct Started
{
    OperationKind kind;
};
// Its last report. An operation dropped before it ran (superseded, disconnected, shut down)
// makes only this one, Cancelled.
struct Finished
{
    OperationKind kind;
    Outcome outcome;
};
// Rows in page order, in batches.
struct ThreadRows
{
    std::vector<protocol::ThreadRow> rows;
};
struct MessageRows
{
    std::vector<protocol::MessageRow> rows;
};
// The conversation's message cards (a fuller reading of the same page), in page order, in
// batches, once the page has been read; a message load gives the cards of its page too.
struct MessageCards
{
    std::vector<protocol::MessageCard> cards;
};
// The user labels the conversation page gives its thread, after its cards; only when the page
// holds them.
struct ConversationLabels
{
    std::string threadId;
    std::vector<std::string> labels;
};
// What a thread-list page says beside its rows, after them and before the operation ends, each
// only when the page holds its pack (a value the pack lacks stays not known): the page's place in
// the list, the unread counts, the labels with their unread counts, the quota line.
struct ListPage
{
    protocol::ListSummary summary;
};
struct UnreadCounts
{
    protocol::UnreadCounts counts;
};
struct Labels
{
    std::vector<protocol::LabelCount> labels;
};
struct Quota
{
    protocol::Quota quota;
};
// Lines of the body page (code-page text), in page order, in batches.
struct BodyLines
{
    std::vector<std::string> lines;
};
// The answer of a page fetched for a window of its own (the invitation service, the maker's
// site, a message's source): code-page text, once, before the operation's end.
struct PageText
{
    std::string text;
};
// The status bar's text as an operation reaches it.
struct StatusText
{
    std::string text;
};
// Transfer progress (the figures of the progress label), a few dozen times a second at most.
struct Progress
{
    std::int64_t total = 0;
    std::int64_t now = 0;
};
// The operation changed the session (signed in, signed out, disconnected); made just before its
// Finished, even when it was cut off.
struct SessionChanged
{
    SessionView session;
};
// The sign-in found no credentials: the caller opens its account window (without waiting).
struct AccountWindowRequested
{
};
// The account's contacts, all at once, before the contacts operation ends.
struct Contacts
{
    std::vector<protocol::Contact> contacts;
};

// The first report of every answer from the mail kept on this computer: when the service last
// showed it, in ms since 1970 UTC (0: never listed).
struct Stored
{
    std::int64_t asOf = 0;
};
// The kept mail of the account: on open, set aside, switch, removal and when asked. Account-level,
// whatever operation carries it.
struct StoreState
{
    bool open = false;
    std::string user;     // whose mail is kept
    std::string setAside; // a sentence for the status bar when a bad store was put aside
    std::string error;    // why there is no store
    std::int64_t bytes = 0;
};
// After a search answered from the kept mail: how many threads it looked through, and the
// account's total when the service said it.
struct StoredSearch
{
    std::int64_t held = 0;
    std::optional<std::int64_t> total;
};
// How far keeping the newest conversations for offline reading has come. Account-level.
struct Keeping
{
    std::int64_t done = 0;
    std::int64_t of = 0;
    bool stopped = false;
};

// A thread action made while the service could not be reached: kept in the queue (waiting) to be
// sent after the next sign-in, or, for an undo of the thread's newest waiting action, that action
// taken out of the queue (waiting false: nothing will be sent). Before the action's Finished Done.
struct Queued
{
    std::int64_t seq = 0;
    bool waiting = true;
};
// What still waits to reach the service: queued actions, Outbox messages (refused ones included)
// and the threads the actions change (their rows get the waiting mark). Account-level: after every
// change of the queue or the Outbox, and after each sign-in's replay.
struct Waiting
{
    std::int64_t actions = 0;
    std::int64_t outbox = 0;
    std::vector<std::string> threads;
    // After a replay: what became of the work it sent, one line each ("Sent from the Outbox:
    // 'Lunch'", "Not applied: ..."), in order; also said as the operation's status texts.
    std::vector<std::string> said;
};

// The Outbox as kept, in the order its messages are sent; refused ones with the service's reason.
struct Outbox
{
    std::vector<store::OutboxMessage> messages;
};

} // namespace report

using Report =
    std::variant<report::Started, report::Finished, report::ThreadRows, report::MessageRows, report::MessageCards,
                 report::ConversationLabels, report::ListPage, report::UnreadCounts, report::Labels, report::Quota,
                 report::BodyLines, report::PageText, report::StatusText, report::Progress, report::SessionChanged,
                 report::AccountWindowRequested, report::Contacts, report::Stored, report::StoreState,
                 report::StoredSearch, report::Keeping, report::Queued, report::Waiting, report::Outbox>;

// Everything the engine tells its caller, through one entry point. Every call comes on one of the
// engine's workers (the session's or an outside site's), one call at a time, each lane's in order;
// an implementation hands the data on (a GUI with a queued call) and returns at once. It must
// never wait for the thread that calls the engine, or the two can deadlock.
//
// Each operation that runs reports Started first and Finished last, with data only in between.
// Once an operation is cancelled nothing more of it is delivered but its Finished (and a
// SessionChanged it caused).
class Listener
{
public:
    virtual ~Listener() = default;
    // The report is the listener's to keep: rows and lines can be moved out of it.
    virtual void deliver(OperationId id, Report report) = 0;
};

// Lambdas joined into one visitor: std::visit(Handlers{[&](report::ThreadRows& r) {...},
// [](auto&) {}}, report) takes the reports it names and ignores the rest.
template <typename... Fs> struct Handlers : Fs...
{
    using Fs::operator()...;
};
template <typename... Fs> Handlers(Fs...) -> Handlers<Fs...>;

} // namespace tarnbox::engine
