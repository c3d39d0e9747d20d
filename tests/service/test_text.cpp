// The service's text repair on its own: which bytes survive, which become U+FFFD, which go.
#include "service/StoreRows.h"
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
                         [](const auto& row) { return std::string(row.param.name); });

// Collapsing read only as far as asked agrees with repairing the whole text and collapsing it.
TEST_P(Repair, CollapsedPrefixAgreesWithTheWholeText)
{
    // Long enough that the short runs the collapse reads in end inside every kind of sequence.
    std::string in;
    for (int k = 0; k < 40; ++k) {
        in += GetParam().in + (k % 3 == 0 ? "  \t\r\n x" : "y ");
    }
    std::string whole;
    for (char ch : repairUtf8(in)) {
        const bool blank = static_cast<unsigned char>(ch) <= ' ';
        if (!(blank && (whole.empty() || whole.back() == ' '))) {
            whole += blank ? ' ' : ch;
        }
    }
    for (std::size_t enough = 0; enough <= whole.size() + 1; ++enough) {
        const std::string part = collapsedText(in, enough);
        ASSERT_EQ(whole.compare(0, part.size(), part), 0) << enough;
        ASSERT_GE(part.size(), std::min(enough, whole.size())) << enough;
    }
}

// A listing reads a body's first characters itself; they must be the ones SQL's substr gives.
TEST_P(Repair, LeadingCharactersAsSqlCountsThem)
{
    Connection db(":memory:");
    const std::string text = GetParam().in + "\xC3\xA9\x80\x80z" + std::string(1, '\0') + "after";
    for (std::int64_t count = 0; count <= static_cast<std::int64_t>(text.size()) + 1; ++count) {
        Query q(db, "SELECT substr(?1, 1, ?2)", Reuse::Once);
        q.with(text, count);
        ASSERT_TRUE(q.next());
        EXPECT_EQ(leadingCharacters(text, static_cast<std::size_t>(count)), q.text(0)) << count;
    }
}

TEST(TextEscapes, CharactersBeyondTheBasicPlaneBecomeEntities)
{
    EXPECT_EQ(htmlText("\xF0\x9F\x98\x80<\xC3\xA9\xF4\x8F\xBF\xBF"), "&#x1F600;&lt;\xC3\xA9&#x10FFFF;");
    EXPECT_EQ(jsString("\xF0\x9F\x98\x80\"\xE2\x82"), "\"&#x1F600;\\\"" + R + R + "\"");
}

} // namespace
