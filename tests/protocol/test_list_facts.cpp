#include "core/CodePage.h"
#include "core/Transfer.h"
#include "protocol/ListFacts.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

using namespace tarnbox::protocol;

namespace {

// A page as the transfer hands it on: its lines joined.
std::string Page(const std::string& packs)
{
    return tarnbox::core::ResponseToText("<html><head><script><!--\n" + packs +
                                             "D([\"te\"]);\n//--></script></head></html>",
                                         tarnbox::core::CodePage::system());
}

struct FactsCase
{
    const char* name;
    std::string packs;
    ListFacts expected;
};

class ListFactsTable : public ::testing::TestWithParam<FactsCase>
{
};

TEST_P(ListFactsTable, ReadsWhatThePageGivesAndNothingElse)
{
    // The whole struct is compared, so a fact that appears when its pack was not in the page also
    // fails the row.
    EXPECT_EQ(ReadListFacts(Page(GetParam().packs)), GetParam().expected);
}

// A page without any known pack has to give the same as a default ListFacts.
const ListFacts kNone{};

// Sets one fact through a pointer to member and leaves the others at their defaults. The value
// must have a type that can be assigned to that member.
ListFacts With(auto member, auto value)
{
    ListFacts facts;
    facts.*member = value;
    return facts;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ListFactsTable,
    ::testing::Values(
        FactsCase{"NoPacksAtAll", "D([\"v\",\"0123456789abcdef\"]\n);\n", kNone},
        FactsCase{"WholeSummary", "D([\"ts\",50,50,237,0,\"Inbox\",\"\",240]\n);\n",
                  With(&ListFacts::summary, ListSummary{50, 50, 237, false})},
        FactsCase{"SummaryOfAnEstimate", "D([\"ts\",0,50,70400,1,\"Search results\",\"\",70400]\n);\n",
                  With(&ListFacts::summary, ListSummary{0, 50, 70400, true})},
        FactsCase{"SummaryWithoutItsFlag", "D([\"ts\",0,50,7]);\n",
                  With(&ListFacts::summary, ListSummary{0, 50, 7, std::nullopt})},
        FactsCase{"SummaryCutAfterTheStart", "D([\"ts\",100]);\n",
                  With(&ListFacts::summary, ListSummary{100, std::nullopt, std::nullopt, std::nullopt})},
        FactsCase{"SummaryWithTextWhereANumberBelongs", "D([\"ts\",0,\"fifty\",7]);\n",
                  With(&ListFacts::summary, ListSummary{0, std::nullopt, 7, std::nullopt})},
        FactsCase{"SummaryBrokenMidway", "D([\"ts\",0,50,\"Inb]);\n",
                  With(&ListFacts::summary, ListSummary{0, 50, std::nullopt, std::nullopt})},
        FactsCase{"EmptySummary", "D([\"ts\",]);\n", With(&ListFacts::summary, ListSummary{})},
        FactsCase{"WholeCounts", "D([\"ds\",12,0,3,0,1,0]\n);\n", With(&ListFacts::counts, UnreadCounts{12, 3, 1})},
        FactsCase{"CountsWithoutSpam", "D([\"ds\",12,0,3]);\n",
                  With(&ListFacts::counts, UnreadCounts{12, 3, std::nullopt})},
        FactsCase{"CountsOfOneBox", "D([\"ds\",4]);\n",
                  With(&ListFacts::counts, UnreadCounts{4, std::nullopt, std::nullopt})},
        FactsCase{"LabelsOverSeveralLines", "D([\"ct\",[[\"work\",1]\n,[\"caf\\u00e9 \\\"x\\\"\",0]\n]\n]\n);\n",
                  With(&ListFacts::labels, std::vector<LabelCount>{{"work", 1}, {"caf\xc3\xa9 \"x\"", 0}})},
        FactsCase{"LabelWithoutItsCountAndOneWithoutAName", "D([\"ct\",[[\"work\"],[7,1],[\"\",2],[\"x\",1]]]);\n",
                  With(&ListFacts::labels, std::vector<LabelCount>{{"work", std::nullopt}, {"x", 1}})},
        FactsCase{"NoLabels", "D([\"ct\",[]]);\n", With(&ListFacts::labels, std::vector<LabelCount>{})},
        FactsCase{"LabelListCutShort", "D([\"ct\",[[\"work\",1],[\"li]);\n",
                  With(&ListFacts::labels, std::vector<LabelCount>{{"work", 1}})},
        FactsCase{"WholeQuota", "D([\"qu\",\"12 MB\",\"1000 MB\",\"1%\",\"#006633\"]\n);\n",
                  With(&ListFacts::quota, Quota{"12 MB", "1000 MB", "1%"})},
        FactsCase{"QuotaWithoutPercent", "D([\"qu\",\"12 MB\",\"1000 MB\"]);\n",
                  With(&ListFacts::quota, Quota{"12 MB", "1000 MB", std::nullopt})},
        FactsCase{"QuotaWithANumberForText", "D([\"qu\",12,\"1000 MB\",\"1%\"]);\n",
                  With(&ListFacts::quota, Quota{std::nullopt, "1000 MB", "1%"})},
        FactsCase{"TheFirstPackOfATypeCounts", "D([\"ds\",1,0,2,0,3]);\nD([\"ds\",9,9,9,9,9]);\n",
                  With(&ListFacts::counts, UnreadCounts{1, 2, 3})},
        FactsCase{"SearchRefused", "D([\"se\",\"Search could not be understood: x\",0]\n);\n",
                  With(&ListFacts::searchRefusal, std::string("Search could not be understood: x"))},
        FactsCase{"NestingTooDeepIsNotKnown", "D([\"ts\"," + std::string(40, '[') + "]);\n",
                  With(&ListFacts::summary, ListSummary{})}),
    [](const ::testing::TestParamInfo<FactsCase>& row) { return std::string(row.param.name); });

TEST(ListFacts, TheSavedInboxPageGivesEveryFact)
{
    ListFacts expected;
    expected.summary = ListSummary{0, 50, 4, false};
    expected.counts = UnreadCounts{1, 0, 0};
    expected.labels = std::vector<LabelCount>{{"work", 1}, {"lists", 0}};
    EXPECT_EQ(ReadListFacts(tarnbox::core::ResponseToText(tarnbox::testing::ReadPageFixture("threads.htm"),
                                                          tarnbox::core::CodePage::system())),
              expected);
}

} // namespace
