/*
 * Checks the three steps between a zone setting and its uses: parsing the text to whole hours,
 * turning hours into cookie minutes, and finding the nearest text for an offset. The last test
 * asks for the computer's own offset under a temporary TZ. Cookie minutes have the opposite sign
 * to the setting, while the offsets in minutes share its sign.
 */
#include "core/TimeZone.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

using namespace tarnbox::core;

namespace {

struct TimeZoneCase
{
    const char* text;
    int minutes;
};

TEST(TimeZone, ConvertsToCookieMinutes)
{
    // The sign flips: +8 gives 8 * -60 = -480. A missing sign means plus.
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
    // 35791394 hours make 2147483640 minutes, which fits in an int. One hour more makes
    // 2147483700, which does not.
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

// A file written here says the zone a whole-hour reader comes nearest with; the list's ends hold
// what lies beyond them.
TEST(TimeZone, NearestWholeHourText)
{
    // Halves round away from zero: 330 is 5.5 hours and gives +6. Results stop at 11 either way,
    // and zero is written +0 even for -29.
    const std::pair<int, const char*> cases[] = {
        {0, "+0"},   {480, "+8"},  {-300, "-5"}, {330, "+6"},  {345, "+6"},   {-210, "-4"},  {29, "+0"}, {-29, "+0"},
        {-31, "-1"}, {660, "+11"}, {720, "+11"}, {840, "+11"}, {-660, "-11"}, {-720, "-11"}, {60, "+1"}, {-60, "-1"},
    };
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(NearestTimeZoneText(minutes), text) << minutes;
}

// The offset follows the computer's zone and its summer time, half hours included.
TEST(TimeZone, LocalOffsetFollowsTheZoneAndSummerTime)
{
    const std::time_t winter = 1104537600; // 2005-01-01 00:00 UTC
    const std::time_t summer = 1120176000; // 2005-07-01 00:00 UTC
    {
        // POSIX zone strings count westward, so -5:30 lies east of UTC and gives +330.
        const tarnbox::testing::ScopedEnv tz("TZ", "IST-5:30");
        EXPECT_EQ(LocalOffsetMinutes(winter), 330);
    }
    {
        const tarnbox::testing::ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(LocalOffsetMinutes(winter), -300);
        EXPECT_EQ(LocalOffsetMinutes(summer), -240);
    }
    {
        const tarnbox::testing::ScopedEnv tz("TZ", "UTC0");
        EXPECT_EQ(LocalOffsetMinutes(summer), 0);
    }
}

} // namespace
