#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tarnbox::engine {

// Every queued operation has one; ids grow, so a caller can tell the newest load it asked for.
using OperationId = std::uint64_t;

enum class OperationKind {
    SignIn,
    List,
    OpenConversation,
    OpenMessage,
    ThreadAction,
    Send,
    Disconnect,
    InvitePage,         // the invitation service's page, for its cookies
    InvitePoll,         // one request for an invitation
    HistoryPage,        // the maker's history page
    Download,           // one attachment saved to a file
    Original,           // one message's source
    Flush,              // a barrier: ends once everything queued before it has ended
    Contacts,           // the account's contacts
    ContactEdit,        // a contact added, changed or deleted
    StoredList,         // a listing answered from the mail kept on this computer
    StoredConversation, // a conversation answered from the mail kept on this computer
    StoreInfo,          // the kept mail's state, or its removal
    Prefetch,           // a conversation kept for offline reading, in the background
};
std::string_view OperationName(OperationKind kind);

// How one operation ended, in terms a window can show.
struct Outcome
{
    enum class Kind {
        Done,      // what was asked happened; for forms, the service's answer pack said so
        Refused,   // the service answered that it would not: message is its reason
        Failed,    // no usable answer: reason and message say why
        SignedOut, // the service answered with its sign-in page: the session is gone
        Cancelled, // superseded, disconnected or shut down before it ended; delivered nothing more
    };
    enum class Reason {
        None,
        Unreachable,        // no answer arrived (name resolution, connection, TLS, cut off)
        HttpStatus,         // the answer had an HTTP error status (httpStatus)
        Unreadable,         // the answer arrived but could not be read (not UTF-8, packs missing or short)
        MissingCredentials, // nothing to sign in with: the account window was asked for
        Settings,           // setting.ini holds a value that cannot be used
        NotConnected,       // a send without a session
        LocalFile,          // a file here could not be written
        Offline,            // Work Offline is on: nothing was sent
        NotStored,          // the mail asked for is not kept on this computer
    };
    Kind kind = Kind::Done;
    Reason reason = Reason::None;
    long httpStatus = 0;
    std::string message; // the text to show (code-page text); for Done, the final status text if any
    std::string caption; // a send's message box caption: "Completed", "Send Failed", "Connect Required"

    bool ok() const { return kind == Kind::Done; }
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string_view OutcomeName(Outcome::Kind kind);
void PrintTo(const Outcome& outcome, std::ostream* os);

} // namespace tarnbox::engine
