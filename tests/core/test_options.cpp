/*
 * Checks how the program's options are read from and saved to an ini file. The table writes raw
 * file text and compares what ReadOptions makes of it, mostly for missing, damaged or out-of-range
 * values. The second test goes the other way, through SaveOptions and back, and makes sure that
 * the rest of the file survives.
 */
#include "core/Options.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace tarnbox::core;
using tarnbox::testing::TempFolder;
using tarnbox::testing::WriteFileBytes;

namespace {

struct OptionsCase
{
    const char* name;
    const char* file;
    // Rows that list four values leave the fifth, the local time zone, at its default.
    Options expected;
};

// Anything but a value in range is off: a damaged file never starts checks or a sign-in.
const OptionsCase kCases[] = {
    {"missing_file_section_or_keys", "[Login]\nUsername=demo\n", {0, false, "", false}},
    {"both_on", "[Options]\nCheckMinutes=5\nConnectAtStart=1\n", {5, true, "", false}},
    {"zero_is_off", "[Options]\nCheckMinutes=0\nConnectAtStart=0\n", {0, false, "", false}},
    {"range_ends", "[options]\ncheckminutes=60\n", {60, false, "", false}},
    {"above_range", "[Options]\nCheckMinutes=61\n", {0, false, "", false}},
    {"negative", "[Options]\nCheckMinutes=-5\n", {0, false, "", false}},
    {"not_a_number", "[Options]\nCheckMinutes=5 minutes\nConnectAtStart=yes\n", {0, false, "", false}},
    {"empty_values", "[Options]\nCheckMinutes=\nConnectAtStart=\n", {0, false, "", false}},
    {"connect_other_number", "[Options]\nConnectAtStart=2\n", {0, false, "", false}},
    {"other_section_not_read", "[Login]\nCheckMinutes=5\nConnectAtStart=1\n", {0, false, "", false}},
    {"local_zone_on", "[Options]\nLocalTimeZone=1\n", {0, false, "", false, true}},
    {"local_zone_damaged", "[Options]\nLocalTimeZone=yes\n", {0, false, "", false, false}},
};

class OptionsRead : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(OptionsRead, ReadsValueOrOff)
{
    // Each case gets a folder of its own, so no setting carries over from another row.
    TempFolder dir;
    WriteFileBytes(dir / "setting.ini", GetParam().file);
    // Options are compared as a whole, so a bad value that disturbed another option would show
    // too.
    EXPECT_EQ(ReadOptions(IniFile(dir / "setting.ini").Read()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, OptionsRead, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Options, SavedValuesReadBackAndLoginKept)
{
    TempFolder dir;
    WriteFileBytes(dir / "setting.ini", "[Login]\nUsername=demo\nTZ=+1\n");
    IniFile ini(dir / "setting.ini");
    // A signature keeps its line breaks and backslashes, and a "\n" typed as two characters.
    const Options signed_{0, false, "-- not this\nAnn \\o/\nC:\\new \\n", true};
    // All four sets go into the same file in turn, so each save must also replace what the last
    // one left: minutes go from 12 to 0 to 60, and the zone from on to off to on.
    for (const Options& options : {Options{12, true, "", false, true}, Options{0, false, "", false},
                                   Options{60, false, "", false, true}, signed_}) {
        SaveOptions(ini, options);
        // Reads the file again after each save, so the comparison covers the stored text and not
        // just values in memory.
        EXPECT_EQ(ReadOptions(ini.Read()), options);
    }
    // Four saves later, the section that SaveOptions does not own must be unchanged, down to the
    // plus sign of the zone.
    EXPECT_EQ(ini.ReadString("Login", "Username", ""), "demo");
    EXPECT_EQ(ini.ReadString("Login", "TZ", ""), "+1");
}

} // namespace
