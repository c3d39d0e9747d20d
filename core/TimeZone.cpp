#include "TimeZone.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <time.h>

namespace tarnbox::core {

int ParseTimeZone(std::string_view text)
{
    std::string_view digits = text;
    // from_chars accepts '-' but not '+', so one plus is removed; "+-8" keeps its plus and is
    // rejected.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') {
        digits.remove_prefix(1);
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        throw SettingsError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

int TimeZoneCookieMinutes(int hours)
{
    // Tested before multiplying, because signed overflow is undefined.
    if (hours > INT_MAX / 60 || hours < -(INT_MAX / 60)) {
        throw SettingsError("'" + std::to_string(hours) + "' is not a valid time zone");
    }
    return -60 * hours;
}

int LocalOffsetMinutes(std::time_t when)
{
    ::tzset(); // localtime_r need not look at a zone changed since the start
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return 0;
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::string NearestTimeZoneText(int minutesEast)
{
    const long hours = std::clamp(std::lround(minutesEast / 60.0), -11L, 11L);
    return (hours >= 0 ? "+" : "") + std::to_string(hours);
}

} // namespace tarnbox::core
