#pragma once

#include "StoreError.h"
#include "protocol/ListFacts.h"
#include "protocol/Listing.h"
#include "protocol/MessageCards.h"
#include "protocol/ThreadActions.h"
#include "protocol/tbComponent.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The mail kept on this computer: one SQLite database per account, written by one thread (the
// engine's worker) and read by it. It holds what the service showed, never a password, cookie or
// action token: nothing here takes a session.
namespace tarnbox::store {

using Time = std::chrono::system_clock::time_point;

// Whose mail a store holds: the user name as signed in and the mail service's host.
struct Account
{
    std::string user;
    std::string host;
};

// $XDG_DATA_HOME/tarnbox, or ~/.local/share/tarnbox; not created. Throws StoreError without a home.
std::filesystem::path StoreFolder();
// The account's file in folder. User name and host count without case, as the service's do.
std::filesystem::path StorePath(const std::filesystem::path& folder, const Account& account);

struct Options
{
    // The most bytes of saved attachments kept; the oldest saved go first to make room.
    std::int64_t savedBytesCap = 64 * 1024 * 1024;
    // How long to wait for another program's lock on the file (a second Tarnbox) before giving up.
    std::chrono::milliseconds busyTimeout{2000};
    // Called inside a page's transaction after each row is written (test seam: a child process
    // that is killed there dies mid-write).
    std::function<void(std::size_t row)> afterRowWritten;
    // PRAGMA quick_check at open. It reads the whole file (tens of ms for a large store), so a
    // program that shows the kept mail at start opens without it and calls checkIntegrity() on the
    // same thread before its first write. A store that needs a schema step is checked at open anyway.
    bool integrityCheck = true;
    // A page of more rows than this writes its new threads' search rows later (indexStaleSome(),
    // or the next search first): indexing 100,000 new threads holds the writer for seconds, and
    // a listing's rows are what must be kept before it ends.
    std::size_t indexInlineRows = 1000;
};

class Store;

// A store that could not be used as it was: its files moved aside, whole, beside the new one.
struct SetAside
{
    std::filesystem::path movedTo;
    std::string reason; // for the status bar: "failed its integrity check", ...
};

struct Opened
{
    std::unique_ptr<Store> store;     // none only when no store could be opened or made at all
    std::optional<SetAside> setAside; // the old store moved away and a new one made
    std::string error;                // why there is no store
};

// Opens the account's store in folder (made user-only when missing), or makes a new one. A store
// that fails PRAGMA quick_check, is no database, has a schema newer than this program's, holds
// another account's mail or cannot be brought to this schema is set aside and made anew. Never
// throws: a folder that cannot be written at all gives no store and the error.
Opened OpenStore(const std::filesystem::path& folder, const Account& account, Options options = {});

// The account's store for reading beside the program that writes it (tarnbox-cli --offline): never
// made, migrated, set aside or written. No store, and why, when there is none for the account or
// it cannot be read as it is.
Opened OpenStoreToRead(const std::filesystem::path& folder, const Account& account, Options options = {});

// "Remove the mail kept on this computer": the account's store, its log and every copy set aside.
// The store must be closed. Other accounts' files stay. Throws StoreError when a file cannot go.
void RemoveStore(const std::filesystem::path& folder, const Account& account);

// One page of a listing as the service delivered it.
struct ListedPage
{
    protocol::ListTarget target;
    std::int64_t start = 0;
    std::vector<protocol::ThreadRow> rows;
    protocol::ListFacts facts;
    // The page came whole (the operation was not cut off). Only whole pages take threads out of
    // their folder.
    bool whole = true;
    Time at = std::chrono::system_clock::now();
};

struct PageStored
{
    std::size_t rows = 0;    // rows written
    std::size_t skipped = 0; // rows without a thread id, or listed twice in the page
    std::size_t left = 0;    // threads that left the folder or label
    std::size_t owed = 0;    // new threads whose search row is still to be made (a large page)
};

struct StoredRows
{
    std::vector<protocol::ThreadRow> rows; // newest first
    std::int64_t held = 0;                 // threads the store holds in that folder or label
    std::optional<std::int64_t> total;     // threads the service said the whole list holds
    std::optional<Time> listedAt;          // when the list was last listed ("mail as of")
};

// What a search over the kept mail found.
struct StoredSearch
{
    std::vector<protocol::ThreadRow> rows; // newest first
    bool more = false;                     // more threads match past this page
    std::int64_t held = 0;                 // threads the store holds
    std::optional<std::int64_t> total;     // threads All Mail held when last listed, when known
    // For a query the search language refuses, the same sentence the service gives; no rows.
    std::string refusal;
};

struct AccountFacts
{
    std::optional<protocol::UnreadCounts> counts;
    std::optional<std::vector<protocol::LabelCount>> labels;
    std::optional<protocol::Quota> quota;
    std::optional<Time> countsAt;
};

struct StoredConversation
{
    std::vector<protocol::MessageCard> cards;
    std::vector<std::string> labels; // the user labels the store knows the thread has
    Time seenAt;
};

struct QueuedAction
{
    std::int64_t seq = 0; // the order made
    std::string threadId;
    protocol::ThreadAction action = protocol::ThreadAction::MarkRead;
    std::string label;
    Time madeAt;
};

// A message waiting to be sent. Its compose id is its identity from the moment it is kept, so a
// post whose answer was lost is asked about, never posted again blindly.
struct OutboxMessage
{
    enum class State { Waiting, Posting, Refused };
    std::int64_t seq = 0;
    std::string composeId;
    std::string to;
    std::string cc;
    std::string bcc;
    std::u16string subject;
    std::u16string body;
    std::string threadId;
    std::string messageId;
    std::optional<std::string> attachmentName;
    std::string attachmentType;
    std::string attachment; // the file's bytes
    State state = State::Waiting;
    std::string reason; // the service's refusal
    Time madeAt;
    std::optional<Time> postedAt;
};

class Db;

class Store
{
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // For a store opened without its integrity check: PRAGMA quick_check now; empty when the store
    // is sound (threads kept before the search index are then indexed), else what is wrong. The
    // caller sets a store that fails aside by opening it again with the check.
    std::string checkIntegrity();
    // The bytes the store's files take on disk (database and journal).
    std::int64_t sizeOnDisk() const;

    // --- written as the service answers; each call is one transaction, all or nothing.

    // A listing's page: its rows, their place in the folder or label, its facts. A whole page
    // that follows the whole pages before it (from start 0 on) takes the threads the service no
    // longer lists there out of that folder or label. A search's rows are kept, in no list.
    // Actions still queued for the page's threads stay applied over what the page says.
    PageStored writePage(const ListedPage& page);
    // The counts, labels and quota a page or an action's answer gave (each only when known).
    void writeFacts(const protocol::ListFacts& facts, Time at = std::chrono::system_clock::now());
    // An opened conversation, replacing what was kept of it. A card the page left collapsed keeps
    // the body kept before. labels, when given, are the thread's user labels.
    void writeConversation(std::string_view threadId, const std::vector<protocol::MessageCard>& cards,
                           const std::optional<std::vector<std::string>>& labels,
                           Time at = std::chrono::system_clock::now());
    // What an applied action does to the kept thread (its flags and folders).
    void applyAction(std::string_view threadId, protocol::ThreadAction action, std::string_view label = {});
    // An attachment's bytes, kept when the user saved or opened it; false (nothing kept) when it
    // alone is larger than the cap. Older saved bytes make room.
    bool saveAttachment(std::string_view threadId, std::string_view messageId, std::string_view attachmentId,
                        std::string_view bytes, Time at = std::chrono::system_clock::now());

    // --- read for the window.

    StoredRows rows(const protocol::ListTarget& target, std::int64_t offset, std::int64_t limit);
    std::optional<StoredConversation> conversation(std::string_view threadId);
    std::optional<std::string> savedAttachment(std::string_view threadId, std::string_view messageId,
                                               std::string_view attachmentId);
    std::int64_t savedBytes();
    AccountFacts facts();
    // When the target was last listed: the "mail as of" time.
    std::optional<Time> listedAt(const protocol::ListTarget& target);
    std::optional<Time> conversationSeenAt(std::string_view threadId);
    // Of the newest `newest` threads of a folder or label (-1: all of them), those whose
    // conversation is not kept, newest first: what to fetch for reading offline.
    std::vector<std::string> notKept(const protocol::ListTarget& target, std::int64_t newest);
    // The kept conversation that holds this message, if any.
    std::optional<std::string> threadOfMessage(std::string_view messageId);
    // The query language of the service's search over what the store holds: subjects, senders,
    // snippets and the cards and bodies of kept conversations. Days count in the reader's zone
    // (minutes west of UTC), as the service's do.
    StoredSearch search(std::string_view query, std::int64_t offset, std::int64_t limit, int minutesWest);
    // Makes the search rows of at most `most` threads still owed one (a large page's new threads,
    // threads kept before the index), in the order they were listed, in one transaction. Whether
    // any are owed after it.
    bool indexStaleSome(std::size_t most);
    bool indexOwed();

    // --- work waiting for the service.

    // Applies the action to the kept thread and keeps it, in one transaction; its seq.
    std::int64_t queueAction(std::string_view threadId, protocol::ThreadAction action, std::string_view label = {},
                             Time at = std::chrono::system_clock::now());
    std::vector<QueuedAction> queuedActions();
    // Sent, refused or undone: it leaves the queue.
    void dropQueued(std::int64_t seq);
    // Taken by the service: it leaves the queue without waiting for the disk. A power cut may
    // keep it, and it is sent again after the next sign-in: an action sets a state, so the
    // repeat changes nothing. (An undo's drop stays dropQueued: it must not come back.)
    void dropSentQueued(std::int64_t seq);
    // The kept thread's subject as the last listing gave it, for the lines that name it; empty when
    // the thread is not kept.
    std::string keptSubject(std::string_view threadId);

    // Keeps a message; its seq. Throws StoreError for a compose id already kept.
    std::int64_t keepInOutbox(const OutboxMessage& message, Time at = std::chrono::system_clock::now());
    std::vector<OutboxMessage> outbox();
    // Marked before its post: after a crash a message in Posting is asked about, not posted again.
    void markPosting(std::int64_t seq, Time at = std::chrono::system_clock::now());
    void markRefused(std::int64_t seq, std::string_view reason);
    // Edited by the user: back to Waiting with the new text. Throws StoreError for a message in
    // Posting (it may have been taken: the service is asked first) or one no longer kept.
    void replaceInOutbox(const OutboxMessage& message);
    void dropFromOutbox(std::int64_t seq);

private:
    friend Opened OpenStore(const std::filesystem::path&, const Account&, Options);
    friend Opened OpenStoreToRead(const std::filesystem::path&, const Account&, Options);
    Store(std::unique_ptr<Db> db, std::filesystem::path path, Options options);

    std::int64_t listId(const protocol::ListTarget& target, bool make);
    // A new thread's search row is owed (search_stale) when `owe`: the row goes into `owed`.
    void writeRow(const protocol::ThreadRow& row, Time at, bool owe, std::vector<std::string>& owed);
    void join(std::int64_t list, std::string_view threadId);
    void leave(std::int64_t list, std::string_view threadId);
    void applyActionHere(std::string_view threadId, protocol::ThreadAction action, std::string_view label);
    void writeFactsHere(const protocol::ListFacts& facts, Time at);
    void keepQueuedOver(const std::vector<const protocol::ThreadRow*>& rows);
    // The thread's search row made again from what the store holds of it (none once it is gone).
    void indexThread(std::string_view threadId);
    // The thread's label terms of its search row, set again after its labels or label lists changed.
    void indexLabels(std::string_view threadId);
    std::string labelTerms(std::string_view threadId);
    // Threads of one date that the page lists in another order than their search rows: moved to
    // the page's order.
    // Threads of `unkeyed` have no search row to move.
    void keepPageOrder(const std::vector<const protocol::ThreadRow*>& rows,
                       const std::vector<std::string>& unkeyed = {});
    // Every thread still owed its search row (kept before the index, or from a large page).
    void indexStale();
    // The owed threads in the order to index them: All Mail's where it was listed, then as kept.
    void readOwed();

    // The threads of search_stale in the order to index them, with the large pages' other threads
    // between them: their page's order is kept over the search rows as they are made.
    struct Owed
    {
        std::string threadId;
        bool pageStart; // nothing above it to be ordered below
    };
    std::deque<Owed> owed_;
    std::string owedAbove_; // the last one a step went through, above the next step's first
    bool owedRead_ = false; // owed_ holds all of search_stale
    bool readOnly_ = false; // OpenStoreToRead: nothing is indexed

    std::unique_ptr<Db> db_;
    std::filesystem::path path_;
    Options options_;
};

} // namespace tarnbox::store
