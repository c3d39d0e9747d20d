#pragma once
// The contacts an account keeps: added by hand, from a message's sender, and by every send.
#include "service/Address.h"
#include "service/Mail.h"
#include "service/Store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnbox::service {

struct Contact
{
    std::string name;
    std::string address;
    std::int64_t timesMailed = 0;
    std::int64_t lastMailed = 0; // unix seconds; 0 when never mailed
};

// Most contacts an account may hold: a send to new addresses past it adds none of them.
inline constexpr std::int64_t kMaxContacts = 5000;

void ensureContacts(Connection& conn);

// By name (then address), as the contact list shows them.
std::vector<Contact> listContacts(Store& store, std::int64_t accountId);

// A contact form: act "ca" add, "ce" edit (old names the contact), "cd" delete, "cs" add the
// sender of message m.
struct ContactForm
{
    std::string act, name, address, old, message;
};
ActionResult applyContactAction(Store& store, std::int64_t accountId, const ContactForm& form);

// Counts a send (or a reply's sender) against each address: added when new, mailed once more when
// known. Callers hold a Transaction.
void noteMailed(Store& store, std::int64_t accountId, const std::vector<Mailbox>& boxes, const std::string& domain,
                std::int64_t now);

// The contacts page: a "cls" pack with the count, then one "co" pack per contact.
std::string renderContacts(const std::vector<Contact>& contacts);

} // namespace tarnbox::service
