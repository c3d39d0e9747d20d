#pragma once
// The contacts' page (GET /gmail?view=cl) and form (POST /gmail?view=cl, act=ca|ce|cd|cs).
#include "service/Forms.h"
#include "service/Routes.h"
#include "service/Store.h"

#include <string>

namespace tarnbox::service {

void contactsPage(Store& store, std::int64_t accountId, httplib::Response& res);
void contactForm(Store& store, std::int64_t accountId, const std::string& actionToken, const Form& form,
                 httplib::Response& res);

} // namespace tarnbox::service
