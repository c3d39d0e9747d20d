#pragma once
// What the engine's worker hands to an operation while it runs. Internal to the engine.

#include "Engine.h"
#include "Scheduler.h"

#include <optional>
#include <stop_token>

namespace tarnbox::engine::detail {

// The session: touched by the session lane's worker only.
struct Session
{
    Session(core::ServiceConfig config, std::shared_ptr<core::HttpTransport> transport, core::CodePage codePage)
        : dm(std::move(config), std::move(transport), codePage)
    {}
    core::TDM dm;             // Connected, CookieString (and with it the action token)
    std::string cookieBuffer; // what the listings and conversation loads send
    bool countsStale = false; // a thread action changed them since a listing last gave them
};

// quiet: no status texts and no account window (a missing password ends it MissingCredentials,
// nothing sent), for the sign-in that mends a session the service ended.
Outcome RunSignIn(Run& run, Session& session, const CredentialSource& credentials, bool quiet = false);
Outcome RunList(Run& run, Session& session, const protocol::ListTarget& target, std::int64_t start);
Outcome RunConversation(Run& run, Session& session, const std::string& threadId);
Outcome RunMessage(Run& run, Session& session, const std::string& threadId, const std::string& messageId);
Outcome RunThreadAction(Run& run, Session& session, protocol::ThreadAction action, const std::string& threadId,
                        const std::string& label);
Outcome RunLabelChange(Run& run, Session& session, protocol::LabelChange change, const std::string& name,
                       const std::string& newName);
// The unread counts, labels and quota read again from the inbox's first page (its rows unread) and
// delivered as the operation's own; a failure leaves the last known ones.
void RefreshListFacts(Run& run, Session& session);
// kept, when given, gets the bytes of a download saved whole.
Outcome RunDownload(Run& run, Session& session, const std::string& messageId, const std::string& attachmentId,
                    const std::filesystem::path& target, std::string* kept = nullptr);
// A conversation's print view, every body in it, read into cards and labels and delivered to
// nobody: it is kept for reading offline. Showing it marks nothing read on the service.
Outcome RunKeepConversation(Run& run, Session& session, const std::string& threadId,
                            std::vector<protocol::MessageCard>& cards, std::optional<std::vector<std::string>>& labels);
Outcome RunOriginal(Run& run, Session& session, const std::string& messageId);
Outcome RunContacts(Run& run, Session& session);
Outcome RunContactEdit(Run& run, Session& session, const protocol::ContactEdit& edit);

// A page of the mail service, fetched with the cookie buffer. An outcome instead when there is
// no page to read.
std::optional<Outcome> FetchMailPage(Run& run, Session& session, core::TransferRequest request,
                                     core::FetchedPage& page);
// The service answered with its sign-in box: the session is over. Says nothing: the caller
// may sign in again first.
Outcome SignedOut(Run& run, Session& session);
Outcome RunSend(Run& run, Session& session, const protocol::MailMessage& message);
Outcome RunDisconnect(Run& run, Session& session);
// The outside sites: the service addresses, the user agent and the transport of `sites`, never the session.
Outcome RunInvitePage(Run& run, core::TDM& sites);
Outcome RunInvitePoll(Run& run, core::TDM& sites, const std::string& cookie, const std::string& address);
Outcome RunHistoryPage(Run& run, core::TDM& sites);

// "Session expired. Please Connect again."
extern const std::string kSessionExpired;
// "Signed in again."
extern const std::string kSignedInAgain;

} // namespace tarnbox::engine::detail
