#pragma once
// The contacts' page (GET /gmail?view=cl) and form (POST /gmail?view=cl, act=ca|ce|cd|cs).
#include "service/Routes.h"
#include "service/Store.h"

#include <string>

namespace tarnbox::service {

void contactsPage(Store& store, std::int64_t accountId, httplib::Response& res);
void contactForm(Store& store, std::int64_t accountId, const std::string& actionToken, const httplib::Request& req,
                 httplib::Response& res);

} // namespace tarnbox::service
