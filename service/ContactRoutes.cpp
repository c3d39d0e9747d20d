/*
 * Answers the contacts page with the account's list, and turns a posted contact form into one
 * action whose result goes back as an "ar" pack of 1 or 0 and a message, under the result's HTTP
 * status.
 */
#include "service/ContactRoutes.h"

#include "service/Contacts.h"
#include "service/Pages.h"
#include "service/Text.h"

namespace tarnbox::service {

void contactsPage(Store& store, std::int64_t accountId, httplib::Response& res)
{
    sendHtml(res, 200, renderContacts(listContacts(store, accountId)));
}

void contactForm(Store& store, std::int64_t accountId, const std::string& actionToken, const Form& form,
                 httplib::Response& res)
{
    const auto answer = [&res](int status, bool ok, const std::string& message) {
        sendHtml(res, status, renderAnswer("ar", {PackPage::num(ok ? 1 : 0), PackPage::str(message)}));
    };
    // The token is compared before any other field is used, so a form from another session gets
    // 403 and changes nothing.
    if (!equalsConstantTime(form.value("at"), actionToken)) {
        answer(403, false, "Your session has changed. Please reload the page and try again.");
        return;
    }
    ContactForm contact;
    contact.act = form.value("act");
    contact.name = form.value("name");
    contact.address = form.value("email");
    contact.old = form.value("old");
    contact.message = form.value("m");
    const ActionResult r = applyContactAction(store, accountId, contact);
    answer(r.status, r.ok, r.message);
}

} // namespace tarnbox::service
