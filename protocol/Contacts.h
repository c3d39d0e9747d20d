#pragma once

#include "ThreadActions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The contacts the mail service keeps for the account: its contacts page and contact form.
namespace tarnbox::protocol {

struct Contact
{
    std::string name; // may be empty
    std::string address;
    std::int64_t timesMailed = 0;
    std::int64_t lastMailed = 0; // unix seconds; 0 when never mailed
    friend bool operator==(const Contact&, const Contact&) = default;
};

// MailBaseURL + "?view=cl": the page, and the address the contact form is posted to.
std::string ContactsAddress(std::string_view mailBaseUrl);

// The contacts of a contacts page: its "cls" pack gives their number and each "co" pack one of
// them. None when the page holds no "cls" pack, or fewer or more contacts than it says, or a
// contact without an address: a page read in part would pass for a shorter list.
std::optional<std::vector<Contact>> ReadContacts(std::string_view page);

struct ContactEdit
{
    enum class Kind { Add, Edit, Delete, AddSender };
    Kind kind = Kind::Add;
    std::string name;
    std::string address;    // the contact's (new) address; Delete's target
    std::string oldAddress; // Edit: the contact changed
    std::string messageId;  // AddSender: the message whose sender is added
};

// "act=ca|ce|cd|cs&name=..&email=..&old=..&m=..&at=<token>", every value percent-encoded.
std::string ContactForm(const ContactEdit& edit, std::string_view token);

// Posts the contact form with TDM::CookieString and its action token; answered with an "ar" pack.
ThreadActionOutcome PostContactEdit(core::TDM& dm, const ContactEdit& edit, const core::TransferControl& control = {});

} // namespace tarnbox::protocol
