#pragma once
// What the mail service does on behalf of a signed-in account: thread actions and sending.
#include "service/Store.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnbox::service {

struct ActionResult
{
    int status = 200; // HTTP status of the answer
    bool ok = false;
    std::string message;
};

// One action code ("tr", "rd", "ur", "st", "xst", "ib", "sp", "us", "dl", "ac_L", "rc_L") on one thread.
ActionResult applyAction(Store& store, std::int64_t accountId, const std::string& threadId, const std::string& act);
// The same action on several threads at once (t= repeated, as list forms sent it): all or none,
// at most kMaxActionThreads of them (a listing page of the time held 100).
constexpr std::size_t kMaxActionThreads = 1000;
ActionResult applyAction(Store& store, std::int64_t accountId, const std::vector<std::string>& threadIds,
                         const std::string& act);

// Actions on the account rather than a thread: cc_NAME, dc_NAME and nc_OLD^NEW create, delete
// and rename a label; es_ and et_ empty Spam and the Trash for ever.
bool isAccountAction(const std::string& act);
ActionResult applyAccountAction(Store& store, std::int64_t accountId, const std::string& act);

// act=dm: one message to the Trash. Alone in its thread, the thread goes; otherwise it goes on as
// a thread of its own (named by it, unless it named the thread it leaves, which keeps its id).
ActionResult trashMessage(Store& store, std::int64_t accountId, const std::string& messageId);

// A user label: 1-40 characters, none of them markup, quotes, brackets, commas or controls.
bool isLabelName(const std::string& name);

struct ComposeForm
{
    std::string to, cc, bcc, subject, body;
    std::string repliedMessage; // rm
    std::string thread;         // th
    std::string composeId;      // cmid when it names the message (see composeIdKind); empty: not kept
    struct File
    {
        std::string filename, contentType, bytes;
    };
    std::vector<File> attachments; // file0, file1, ... in that order
};

struct SendResult
{
    bool ok = false;
    std::string message;
    std::string threadId;  // the sender's thread
    bool repeated = false; // the compose id was taken before: this is that send's answer, nothing delivered
};

// The compose form's cmid: the 2004 page's counter ("1", any short number) names nothing; a client
// that keeps messages to send gives each an identity of its own, which the service takes once.
enum class ComposeIdKind { Counter, Identity, Invalid };
ComposeIdKind composeIdKind(const std::string& cmid);

// Delivers the message. A message with a compose id already taken delivers nothing and gets the
// first send's answer: the id is looked up and kept inside the delivery's transaction.
SendResult sendMessage(Store& store, const Account& sender, const ComposeForm& form, std::int64_t now);

// The answer of the send that took the compose id, when one did.
std::optional<SendResult> sentWithComposeId(Store& store, std::int64_t accountId, const std::string& composeId);

} // namespace tarnbox::service
