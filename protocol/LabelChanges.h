#pragma once

#include "ThreadActions.h"

#include <string>
#include <string_view>

namespace tarnbox::protocol {

// Changes to a label of the account itself, posted on the action form as the thread actions are.
enum class LabelChange {
    Create, // "cc_NAME"
    Rename, // "nc_OLD^NEW"
    Delete, // "dc_NAME": the label goes from every thread that carries it
};

// "act=<code><name>&at=<token>"; names percent-encoded. For Rename the new name follows a "^".
std::string LabelChangeForm(LabelChange change, std::string_view name, std::string_view newName,
                            std::string_view token);

// The problem with a change before it is sent (a name the service would refuse, a rename to the
// same name), else empty.
std::string LabelChangeProblem(LabelChange change, std::string_view name, std::string_view newName);

// Posts one label change with TDM::CookieString and its action token; the outcome reads as a thread
// action's does.
ThreadActionOutcome PostLabelChange(core::TDM& dm, LabelChange change, std::string_view name,
                                    std::string_view newName = {}, const core::TransferControl& control = {});

} // namespace tarnbox::protocol
