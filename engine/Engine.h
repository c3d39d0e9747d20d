#pragma once

#include "Listener.h"
#include "Outcome.h"
#include "core/tbDM.h"
#include "protocol/LabelChanges.h"
#include "protocol/Listing.h"
#include "protocol/SendMail.h"
#include "protocol/SignIn.h"
#include "protocol/ThreadActions.h"
#include "store/Store.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarnbox::engine {

// Where a sign-in gets the user name, password and time zone. Called on the worker; may throw
// core::SettingsError for a value that cannot be used.
using CredentialSource = std::function<protocol::SignInCredentials()>;

// The mail kept on this computer. With an empty folder nothing is opened or written.
struct StoreConfig
{
    std::filesystem::path folder; // where the stores live (store::StoreFolder()); empty: no store
    // The last account (user name and mail host), opened at start on the store lane; an empty user:
    // none until a sign-in names one.
    store::Account account;
    int keepNewest = 500; // conversations kept for offline reading after an inbox listing; -1 all
    // The zone a stored search's days count in until a sign-in or replaceTimeZone() says it
    // (minutes west of UTC; setting.ini's TZ=8 by default).
    int minutesWest = -480;
};

struct EngineConfig
{
    core::ServiceConfig service = core::ServiceConfig::buildDefaults();
    // none: libcurl. The session and the outside sites use it from their own workers at once.
    std::shared_ptr<core::HttpTransport> transport;
    CredentialSource credentials; // none: every sign-in finds no credentials
    core::CodePage codePage = core::CodePage::system();
    std::size_t batchRows = 500; // rows or lines per delivered batch
    StoreConfig store;
};

// The one owner of the session. It holds the TDM (Connected, CookieString), the cookie buffer and
// the action token, and runs every operation of the session on one worker thread, one at a time,
// in the order asked. Callers on any thread queue work and get an id back; the listener is told the rest.
//
// Supersession (the table in Scheduler.h holds the rules): a newer conversation load drops any
// pending conversation or message load and cancels the one in flight; a newer message load does the
// same to message loads only (the conversation it belongs to still arrives). Disconnect drops and
// cancels both kinds. A newer label or search listing drops and cancels the label and search
// listings before it. Sign-ins, folder listings, thread actions and sends are never dropped, and a
// thread action or a send that has begun is never cut. A newer stored listing or stored
// conversation does to the one of its kind what a conversation load does; they run on the store's
// own lane. Keeping conversations for offline reading runs in the background on the session's lane:
// it waits behind every other operation and Disconnect drops it.
class Engine
{
public:
    // The listener must outlive the engine.
    Engine(EngineConfig config, Listener& listener);
    // Drops what has not started and cancels a load in flight; an action or send in flight ends
    // first. Every queued operation still reports its end.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Reads the credentials, posts the sign-in form, follows to the mail service, keeps the cookies.
    OperationId signIn();
    // One page of the thread list of a folder ("inbox", "starred", "sent", "drafts", "all", "spam",
    // "trash"), a label or a search, from start on. A search the service cannot understand ends
    // Refused with its message. Every listing reports its page facts (report::ListPage ...).
    OperationId list(protocol::ListTarget target, std::int64_t start = 0);
    OperationId list(std::string folder, std::int64_t start = 0);
    OperationId listLabel(std::string label, std::int64_t start = 0);
    OperationId search(std::string query, std::int64_t start = 0);
    // A conversation's message rows and body lines.
    OperationId openConversation(std::string threadId);
    // One message's body lines.
    OperationId openMessage(std::string threadId, std::string messageId);
    // label: the label of AddLabel and RemoveLabel.
    OperationId threadAction(protocol::ThreadAction action, std::string threadId, std::string label = {});
    // Creates, renames (to newName) or deletes a label of the account; scheduled as a thread action.
    // The labels are read again after it (report::Labels), unless a listing waiting reads them anyway.
    OperationId labelChange(protocol::LabelChange change, std::string name, std::string newName = {});
    // Saves one attachment of a message to target (a file path): written to a temporary name beside
    // it and renamed once whole, so a cancelled or failed download leaves nothing at target. Progress
    // comes as report::Progress; cancel() stops it.
    OperationId saveAttachment(std::string messageId, std::string attachmentId, std::filesystem::path target);
    // One message's source, as report::PageText.
    OperationId fetchOriginal(std::string messageId);
    // The account's contacts, as report::Contacts; a page that does not hold them whole fails
    // Unreadable.
    OperationId listContacts();
    // Adds, changes or deletes one contact, or adds a message's sender; the service's "ar" answer
    // decides Done or Refused.
    OperationId editContact(protocol::ContactEdit edit);
    // Stops one operation: dropped when it has not started, cut off when it is a load or a download in
    // flight. Thread actions and sends that have begun run to their end.
    void cancel(OperationId id);
    OperationId send(protocol::MailMessage message);
    // Ends the session here (the service is not told): Connected false, the cookie string emptied.
    // The cookie buffer of the listings stays, as the window's refreshes rely on it.
    OperationId disconnect();
    // The session's time-zone cookie becomes these minutes west of UTC from the next operation on,
    // without a new sign-in (a sign-in reads the zone from the settings anyway).
    void replaceTimeZone(int minutesWest);

    // The outside sites run on lanes of their own (one worker for the invitation service, one for
    // the maker's site) beside the session: they neither read nor change it, a site that hangs holds
    // up nothing of the session's, nothing supersedes them, and their answers come as
    // report::PageText. A transfer error ends them Failed, Unreachable; an error status Failed,
    // HttpStatus.
    //
    // The invitation service's page, headers and all, redirects not followed: its cookies start a
    // round of polls. A 4xx or 5xx answer fails it.
    OperationId fetchInvitePage();
    // One request for an invitation: posts the address, percent-encoded, with the service's cookies.
    // The answer comes as it arrived, headers and line breaks included; any status but 2xx fails it.
    OperationId pollInvite(std::string cookie, std::string address);
    // The maker's history page as HTML (lines joined by LF), within a few seconds; an error status
    // ends it Failed, HttpStatus.
    OperationId fetchHistoryPage();
    // Drops an outside site's request that has not started, or ends its transfer at once; it then
    // ends Cancelled. Operations of the session are not touched.
    void cancelSiteRequest(OperationId id);

    // A barrier: it ends Done once every operation queued before it, on the session's lane and the
    // outside sites', has reported its end. It holds up nothing queued after it; a cancel drops it
    // (it then ends Cancelled, as it does when the engine ends first).
    OperationId flush();

    // Every transfer's progress also goes to this display (a sending compose window binds it).
    void bindProgress(std::shared_ptr<core::ProgressBar> bar, std::shared_ptr<core::ProgressLabel> label);
    void unbindProgress();

    // The mail kept on this computer, read on a lane of its own (never behind the network). A
    // listing of a folder, a label or a search: report::Stored, then rows and facts as a listing gives
    // them (a search adds report::StoredSearch); nothing kept: Stored{0} and Done.
    OperationId storedList(protocol::ListTarget target, std::int64_t start = 0);
    // A kept conversation, with the same reports as a fetched one after report::Stored; one never
    // opened fails NotStored.
    OperationId storedConversation(std::string threadId);
    // report::StoreState of the kept mail.
    OperationId storeInfo();
    // Closes the store, removes its files (store::RemoveStore) and opens a new, empty one.
    OperationId removeStore();
    // From the next operation on, no request leaves the program: what needs the service fails
    // Offline, "Working offline."
    void setWorkOffline(bool offline);
    bool workOffline() const;
    // How many of the newest inbox conversations are kept for offline reading; -1 all, 0 none.
    void setKeepNewest(int n);
    // Ends keeping conversations now (report::Keeping with stopped).
    void stopKeeping();

    // The Outbox (messages kept to send while the service could not be reached): report::Outbox.
    OperationId outbox();
    // The user deletes a message of the Outbox. One being posted (it may have been taken) is asked
    // about first and stays: Refused.
    OperationId removeFromOutbox(std::int64_t seq);
    // A message of the Outbox edited, or sent again as it was: waiting again, with the same
    // identity, and sent now when signed in ("Sent from the Outbox: ..." or the service's reason).
    OperationId sendFromOutbox(store::OutboxMessage message);

    // A copy of the session as the worker last published it.
    SessionView session() const;

    // The service addresses in use (fixed at construction).
    const core::ServiceConfig& service() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The sign-in credentials of a setting.ini: Username, the protected or plain Password (an
// unreadable one counts as missing) and TZ.
CredentialSource SettingsCredentials(std::filesystem::path settingsFile);
// The same, with this password instead of the stored one.
CredentialSource SettingsCredentials(std::filesystem::path settingsFile, std::string password);

} // namespace tarnbox::engine
