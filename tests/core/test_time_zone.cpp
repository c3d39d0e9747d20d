/*
 * Checks how an hour offset typed as text becomes the minutes written to the cookie. ParseTimeZone
 * turns the text into a whole number of hours and TimeZoneCookieMinutes multiplies that by -60, so
 * "+8" gives -480. Either step refuses bad input by throwing SettingsError. The last test skips
 * the parser to reach the exact limits of int.
 */
#include "core/TimeZone.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace tarnbox::core;

namespace {

struct TimeZoneCase
{
    const char* text;
    int minutes;
};

TEST(TimeZone, ConvertsToCookieMinutes)
{
    const TimeZoneCase cases[] = {{"+8", -480}, {"-5", 300},   {"+0", 0}, {"-11", 660},
                                  {"8", -480},  {"+11", -660}, {"-0", 0}, {"+12", -720}};
    for (const auto& c : cases) {
        EXPECT_EQ(TimeZoneCookieMinutes(ParseTimeZone(c.text)), c.minutes) << c.text;
    }
}

TEST(TimeZone, RejectsWhatIsNotAWholeNumber)
{
    for (const char* text : {"", "+", "-", "abc", "8h", "+-5", "--5", "++5", "8.5", "0x10", "99999999999"}) {
        try {
            ParseTimeZone(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
    // A whole number too large for the cookie's minutes is refused instead of overflowing.
    EXPECT_THROW(TimeZoneCookieMinutes(ParseTimeZone("2147483647")), SettingsError);
}

TEST(TimeZone, RefusesExactlyTheHoursWhoseMinutesOverflow)
{
    // With a 32-bit int this is 35791394: times 60 it gives 2147483640, which fits, while one hour
    // more would give 2147483700.
    const int most = INT_MAX / 60;
    EXPECT_EQ(TimeZoneCookieMinutes(most), -60 * most);
    EXPECT_EQ(TimeZoneCookieMinutes(-most), 60 * most);
    for (const int hours : {most + 1, -most - 1, INT_MAX, INT_MIN}) {
        try {
            TimeZoneCookieMinutes(hours);
            ADD_FAILURE() << "accepted " << hours;
        } catch (const SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::to_string(hours) + "' is not a valid time zone");
        }
    }
}

} // namespace
