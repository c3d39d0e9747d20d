#pragma once

#include "protocol/Contacts.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace tarnbox::ui {

// What completion offers for a typed part of a name or address: the contacts whose name or
// address holds it (any case), best first. A contact mailed often and lately ranks first: its
// count of mails weighs less the longer ago it was last mailed (half as much every 30 days).
// Among equals, a name or address that starts with the typed text comes first, then by name.
std::vector<protocol::Contact> RankOffers(const std::vector<protocol::Contact>& contacts, const QString& typed,
                                          std::int64_t now, std::size_t limit = 8);

// "Name <address>", or the address alone for a contact without a name; a name with a comma,
// quote or bracket is quoted so the field still splits where it should.
QString OfferText(const protocol::Contact& contact);

} // namespace tarnbox::ui
