#pragma once

#include "Outcome.h"
#include "protocol/Contacts.h"
#include "protocol/ListFacts.h"
#include "protocol/MessageCards.h"
#include "protocol/tbComponent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnbox::engine {

// What callers may see of the session: no cookie, no token.
struct SessionView
{
    bool connected = false;
    friend bool operator==(const SessionView&, const SessionView&) = default;
};

// Everything the engine tells its caller. Every call comes on one of the engine's workers (the
// session's or an outside site's), one call at a time, each lane's in order; an implementation
// hands the data on (a GUI with a queued call) and returns at once. It must never wait for the
// thread that calls the engine, or the two can deadlock.
//
// Each operation that runs reports operationStarted first and operationFinished last, with data
// only in between; an operation dropped before it ran (superseded, disconnected, shut down) reports
// only operationFinished, Cancelled. Once an operation is cancelled nothing more of it is delivered.
class Listener
{
public:
    virtual ~Listener() = default;
    virtual void operationStarted(OperationId, OperationKind) {}
    virtual void operationFinished(OperationId, OperationKind, const Outcome&) {}
    // Rows in page order, in batches.
    virtual void threadRows(OperationId, std::vector<protocol::ThreadRow>) {}
    virtual void messageRows(OperationId, std::vector<protocol::MessageRow>) {}
    // The conversation's message cards (a fuller reading of the same page), in page order, in
    // batches, once the page has been read; a message load gives the cards of its page too.
    virtual void messageCards(OperationId, std::vector<protocol::MessageCard>) {}
    // The user labels the conversation page gives its thread, after its cards; only when the page
    // holds them.
    virtual void conversationLabels(OperationId, const std::string& /*threadId*/,
                                    const std::vector<std::string>& /*labels*/)
    {}
    // What a thread-list page says beside its rows, after them and before the operation ends, each
    // only when the page holds its pack (a value the pack lacks stays not known): the page's place
    // in the list, the unread counts, the labels with their unread counts, the quota line.
    virtual void listPage(OperationId, const protocol::ListSummary&) {}
    virtual void unreadCounts(OperationId, const protocol::UnreadCounts&) {}
    virtual void labels(OperationId, const std::vector<protocol::LabelCount>&) {}
    virtual void quota(OperationId, const protocol::Quota&) {}
    // Lines of the body page (code-page text), in page order, in batches.
    virtual void bodyLines(OperationId, std::vector<std::string>) {}
    // The answer of a page fetched for a window of its own (the invitation service, the maker's
    // site): code-page text, once, before the operation's end.
    virtual void pageText(OperationId, const std::string&) {}
    // The account's contacts, all at once, before the contacts operation ends.
    virtual void contacts(OperationId, const std::vector<protocol::Contact>&) {}
    // The status bar's text as an operation reaches it.
    virtual void statusText(OperationId, const std::string&) {}
    // Transfer progress (the figures of the progress label), a few dozen times a second at most.
    virtual void progress(OperationId, std::int64_t /*total*/, std::int64_t /*now*/) {}
    // The session changed (signed in, signed out, disconnected).
    virtual void sessionChanged(const SessionView&) {}
    // The sign-in found no credentials: the caller opens its account window (without waiting).
    virtual void accountWindowRequested(OperationId) {}
};

} // namespace tarnbox::engine
