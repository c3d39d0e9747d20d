#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tarnbox::ui {

// The thread list's page line: what is loaded of the total, "1–50 of 2,651", or "1–50 of about
// 70,400" when the service estimated the total; "0 of 0" for an empty list. Empty when there is
// no listing and no rows.
QString PageLineText(bool listing, int rows, std::optional<std::int64_t> total, bool estimate);

} // namespace tarnbox::ui
