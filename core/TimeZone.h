#pragma once

#include "SettingsError.h"

#include <string_view>

namespace tarnbox::core {

// The "TZ" value of the settings, whole hours east of UTC: "+8" -> 8.
// Throws SettingsError("'<text>' is not a valid integer value").
int ParseTimeZone(std::string_view text);

// Minutes west of UTC, as the mail service's TZ cookie carries them: -60 * hours. The one place
// hours become minutes. Throws SettingsError("'<hours>' is not a valid time zone") when they
// overflow an int.
int TimeZoneCookieMinutes(int hours);

} // namespace tarnbox::core
