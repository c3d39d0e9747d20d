// The service's text repair on its own: which bytes survive, which become U+FFFD, which go.
#include "service/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarnbox::service;

namespace {

struct RepairCase
{
    const char* name;
    std::string in;
    std::string out;
};

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

const RepairCase kRepairCases[] = {
    {"ascii_and_kept_controls", "a\tb\nc\rd\x7F", "a\tb\nc\rd\x7F"},
    {"other_controls_dropped", std::string("a\x01-\0c\x1F", 6), "a-c"},
    {"valid_sequences_kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    // Each byte of a malformed sequence is replaced on its own.
    {"overlong", "\xC0\x80|\xE0\x9F\xBF", R + R + "|" + R + R + R},
    {"surrogate", "\xED\xA0\x80", R + R + R},
    {"above_last_code_point", "\xF4\x90\x80\x80|\xF5\x80", R + R + R + R + "|" + R + R},
    {"cut_short", "\xE2\x82x\xE2\x82", R + R + "x" + R + R},
    {"stray_continuation_and_ff", "\x80\xBF\xFE\xFF", R + R + R + R},
};

class Repair : public testing::TestWithParam<RepairCase>
{
};

TEST_P(Repair, Bytes)
{
    EXPECT_EQ(repairUtf8(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Repair, testing::ValuesIn(kRepairCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextEscapes, CharactersBeyondTheBasicPlaneBecomeEntities)
{
    EXPECT_EQ(htmlText("\xF0\x9F\x98\x80<\xC3\xA9\xF4\x8F\xBF\xBF"), "&#x1F600;&lt;\xC3\xA9&#x10FFFF;");
    EXPECT_EQ(jsString("\xF0\x9F\x98\x80\"\xE2\x82"), "\"&#x1F600;\\\"" + R + R + "\"");
}

} // namespace
