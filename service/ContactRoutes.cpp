#include "service/ContactRoutes.h"

#include "service/Contacts.h"
#include "service/Pages.h"
#include "service/Text.h"

namespace tarnbox::service {

void contactsPage(Store& store, std::int64_t accountId, httplib::Response& res)
{
    sendHtml(res, 200, renderContacts(listContacts(store, accountId)));
}

void contactForm(Store& store, std::int64_t accountId, const std::string& actionToken, const httplib::Request& req,
                 httplib::Response& res)
{
    const auto answer = [&res](int status, bool ok, const std::string& message) {
        sendHtml(res, status, renderAnswer("ar", {PackPage::num(ok ? 1 : 0), PackPage::str(message)}));
    };
    if (!equalsConstantTime(req.get_param_value("at"), actionToken)) {
        answer(403, false, "Your session has changed. Please reload the page and try again.");
        return;
    }
    ContactForm form;
    form.act = req.get_param_value("act");
    form.name = req.get_param_value("name");
    form.address = req.get_param_value("email");
    form.old = req.get_param_value("old");
    form.message = req.get_param_value("m");
    const ActionResult r = applyContactAction(store, accountId, form);
    answer(r.status, r.ok, r.message);
}

} // namespace tarnbox::service
