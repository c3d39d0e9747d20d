#pragma once
// The service's data: accounts, sessions, threads, messages, labels, attachments, invitations.
#include "search/SearchQuery.h"
#include "service/Db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnbox::service {

// The search language is the one the store reads too (search/).
using search::parseSearch;
using search::SearchClause;
using search::SearchParse;
using search::SearchQuery;
using search::searchRefusal;
using search::SearchTerm;
using search::textProblem;

struct Account
{
    std::int64_t id = 0;
    std::string name;
    std::string displayName;
    std::string passwordHash;
};

struct Attachment
{
    std::int64_t id = 0;
    std::string publicId;
    std::string filename;
    std::string contentType;
    std::int64_t size = 0;
};

struct Message
{
    std::int64_t id = 0;
    std::string publicId;
    std::string messageKey;
    std::string inReplyTo;
    std::string refersTo; // public id of the message answered, in the same account
    std::string fromName;
    std::string fromAddress;
    std::string to;
    std::string cc;
    std::string bcc;
    std::string replyTo;
    std::string subject;
    std::string body; // whole body, or its first few hundred bytes in listings
    bool html = false;
    bool unread = false;
    bool starred = false;
    bool sent = false;
    bool draft = false;
    std::int64_t date = 0;
    std::vector<Attachment> attachments;
};

struct Thread
{
    std::int64_t id = 0;
    std::string publicId;
    std::string subject;
    std::int64_t lastDate = 0;
    bool inInbox = false;
    bool inSpam = false;
    bool inTrash = false;
    std::vector<std::string> labels; // user labels
    std::vector<Message> messages;   // oldest first

    bool unread() const;
    bool starred() const;
};

struct Folder
{
    enum class Kind { Inbox, Starred, Sent, Drafts, All, Spam, Trash, Query, Label };
    Folder() = default;
    Folder(Kind k, std::string arg) : kind(k), argument(std::move(arg)) {}

    Kind kind = Kind::Inbox;
    std::string argument;             // the words of a query, the name of a label
    std::optional<SearchQuery> query; // a query as understood; read from argument when missing
    int minutesWest = 0;              // the reader's zone, for a query's days
    std::string title() const;
};

// A page of a listing and the listing's total, which is an estimate ("of about") when counting
// every thread would cost more than the page.
struct Listing
{
    std::vector<Thread> threads;
    std::int64_t total = 0;
    bool estimate = false;
    std::int64_t messages = 0; // of the threads in total (for an estimate, estimated likewise)
};

// How many threads past a page a listing counts before it estimates its total instead.
constexpr std::int64_t kCountBeforeEstimate = 300;

// Parses the `search` value of a listing; nullopt for an unknown one.
std::optional<Folder> parseFolder(const std::string& search, const std::string& q, const std::string& cat);

// Formats a row id as a 16-hex-digit public id (a bijection, so ids never collide).
std::string publicIdFor(std::int64_t rowId, std::uint64_t salt);

class Store
{
public:
    explicit Store(Connection& conn) : c_(conn) {}
    static void createSchema(Connection& conn);

    std::string setting(const std::string& key, const std::string& fallback);
    std::int64_t settingInt(const std::string& key, std::int64_t fallback);
    void setSetting(const std::string& key, const std::string& value);
    std::string mailDomain();

    std::optional<Account> findAccount(const std::string& nameOrAddress);
    std::optional<Account> accountById(std::int64_t id);
    std::int64_t createAccount(const std::string& name, const std::string& displayName, const std::string& hash);
    void setPassword(std::int64_t accountId, const std::string& hash);

    // Listing: threads of a folder, newest first. Their messages carry only what a listing
    // shows: sender, flags and attachments, and for the newest one its id, recipients, kind
    // and the start of its body.
    // Counts come from the stored counters (a search's are counted); countByScan counts the
    // rows themselves, which the stored ones always equal.
    std::int64_t countThreads(std::int64_t accountId, const Folder& folder);
    std::int64_t unreadCount(std::int64_t accountId, const Folder& folder);
    // The messages of the folder's threads (stored, but counted for a search).
    std::int64_t countMessages(std::int64_t accountId, const Folder& folder);
    std::int64_t countByScan(std::int64_t accountId, const Folder& folder, bool unread);
    std::vector<Thread> listThreads(std::int64_t accountId, const Folder& folder, std::int64_t start,
                                    std::int64_t limit);
    // A page and the total: stored for a folder, a label and a search that lists what one of them
    // does; counted up to countTo threads past the page for any other search, and estimated from
    // there when the end is further.
    Listing listPage(std::int64_t accountId, const Folder& folder, std::int64_t start, std::int64_t limit,
                     std::int64_t countTo = kCountBeforeEstimate);
    // A thread by its id or the id of any of its messages.
    std::optional<Thread> loadThread(std::int64_t accountId, const std::string& publicId, bool withBodies);
    std::optional<Message> loadMessage(std::int64_t accountId, const std::string& publicId);
    // The bytes of an attachment, when it belongs to the given message of the account.
    std::optional<std::pair<Attachment, std::string>>
    loadAttachment(std::int64_t accountId, const std::string& messageId, const std::string& attachmentId);
    std::vector<std::pair<std::string, std::int64_t>> labelCounts(std::int64_t accountId); // unread, by name
    std::int64_t storedBytes(std::int64_t accountId);

    // Writing (callers hold a Transaction).
    std::int64_t createThread(std::int64_t accountId, const std::string& subject, std::int64_t date, bool inInbox);
    std::int64_t addMessage(std::int64_t threadId, const Message& m); // also stores m.attachments' metadata
    void addAttachment(std::int64_t messageId, const std::string& filename, const std::string& contentType,
                       const std::string& bytes);
    void touchThread(std::int64_t threadId, std::int64_t date, bool toInbox);
    void addLabel(std::int64_t accountId, std::int64_t threadId, const std::string& label);
    void removeLabel(std::int64_t accountId, std::int64_t threadId, const std::string& label);
    std::optional<std::int64_t> threadRowId(std::int64_t accountId, const std::string& publicId);
    // The thread of that id, or of the message of that id.
    std::optional<std::int64_t> threadNamed(std::int64_t accountId, const std::string& id);
    std::string threadIdOfMessage(std::int64_t accountId, const std::string& messageId); // "" when none
    std::optional<std::int64_t> threadOfMessageKey(std::int64_t accountId, const std::string& messageKey);
    std::optional<std::int64_t> threadOfMessage(std::int64_t accountId, const std::string& publicId);
    std::string messageKeyOf(std::int64_t accountId, const std::string& publicId);

    Connection& connection() { return c_; }

private:
    Connection& c_;
    std::vector<Message> messageHeads(std::int64_t threadId, bool withBodies);
    std::optional<std::int64_t> storedSearchCount(std::int64_t accountId, const Folder& folder);
    std::int64_t everyThread(std::int64_t accountId); // in every folder, spam and trash too
    // Where a page ended and what the page before it estimated, kept once the page's total is known.
    struct PagePlace
    {
        std::int64_t version = 0;
        std::int64_t changes = 0;
        std::optional<std::int64_t> total; // the page before's total, for a search
        std::optional<std::int64_t> messages;
        bool estimate = false;
        bool keep = false; // a full page: its end is noted for the next
        // The messages of the threads counted on from the page, when that count reached the end.
        std::optional<std::int64_t> messagesPast;
    };
    Listing listPageOnly(std::int64_t accountId, const Folder& folder, std::int64_t start, std::int64_t limit,
                         std::int64_t countTo, PagePlace& carry); // the page and total, without the messages
    std::vector<Thread> listThreadsAt(std::int64_t accountId, const Folder& folder, std::int64_t start,
                                      std::int64_t limit, PagePlace* carry);
};

} // namespace tarnbox::service
