#include "LabelChanges.h"

#include "SignIn.h"
#include "UrlEncode.h"

namespace tarnbox::protocol {

std::string LabelChangeForm(LabelChange change, std::string_view name, std::string_view newName, std::string_view token)
{
    std::string form = "act=";
    switch (change) {
    case LabelChange::Create:
        form += "cc_";
        break;
    case LabelChange::Rename:
        form += "nc_";
        break;
    case LabelChange::Delete:
        form += "dc_";
        break;
    }
    AppendPercentEncoded(name, form);
    if (change == LabelChange::Rename) {
        form += "%5E";
        AppendPercentEncoded(newName, form);
    }
    form += "&at=";
    form += token;
    return form;
}

std::string LabelChangeProblem(LabelChange change, std::string_view name, std::string_view newName)
{
    if (std::string problem = LabelNameProblem(name); !problem.empty())
        return problem;
    if (change != LabelChange::Rename)
        return {};
    if (std::string problem = LabelNameProblem(newName); !problem.empty())
        return problem;
    if (newName == name)
        return "The label already has that name.";
    return {};
}

ThreadActionOutcome PostLabelChange(core::TDM& dm, LabelChange change, std::string_view name, std::string_view newName,
                                    const core::TransferControl& control)
{
    return PostActionForm(dm, ThreadActionURL(dm.MailBaseURL),
                          LabelChangeForm(change, name, newName, ExtractActionToken(dm.CookieString)), control);
}

} // namespace tarnbox::protocol
