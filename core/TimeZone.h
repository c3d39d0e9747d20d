#pragma once

#include "SettingsError.h"

#include <ctime>
#include <string>
#include <string_view>

namespace tarnbox::core {

// The "TZ" value of the settings, whole hours east of UTC: "+8" -> 8.
// Throws SettingsError("'<text>' is not a valid integer value").
int ParseTimeZone(std::string_view text);

// Minutes west of UTC, as the mail service's TZ cookie carries them: -60 * hours. The one place
// hours become minutes. Throws SettingsError("'<hours>' is not a valid time zone") when they
// overflow an int.
int TimeZoneCookieMinutes(int hours);

// This computer's offset from UTC at `when`, in minutes east, summer time included.
int LocalOffsetMinutes(std::time_t when = std::time(nullptr));

// The nearest of the 23 "TZ" texts ("+11" ... "-11") to an offset in minutes east: what a file
// written here says, so that a reader that knows only whole hours is as near as it can be.
std::string NearestTimeZoneText(int minutesEast);

} // namespace tarnbox::core
