// The JSON lines of a listing's facts: what the page does not give is absent, never 0.
#include "tools/ListJsonLines.h"

#include <gtest/gtest.h>

using namespace tarnbox;

// Compares whole output strings from hand-built facts, so key order, escaping and the closing
// newline are pinned along with the values.
TEST(ListJsonLines, KnownValuesArePrintedAndUnknownOnesLeftOut)
{
    EXPECT_EQ(tools::PageJsonLine({50, 50, 237, std::nullopt}),
              "{\"kind\":\"page\",\"start\":50,\"size\":50,\"total\":237}\n");
    EXPECT_EQ(tools::PageJsonLine({0, std::nullopt, std::nullopt, std::nullopt}), "{\"kind\":\"page\",\"start\":0}\n");
    EXPECT_EQ(tools::PageJsonLine({0, 50, 70400, true}),
              "{\"kind\":\"page\",\"start\":0,\"size\":50,\"total\":70400,\"estimate\":true}\n");
    // A false estimate prints no key, just like the unset one in the first case, so only true is
    // visible to a reader.
    EXPECT_EQ(tools::PageJsonLine({0, 50, 2651, false}),
              "{\"kind\":\"page\",\"start\":0,\"size\":50,\"total\":2651}\n");
    // The initializer order is not the printed order: the second value, 3, comes out last as
    // drafts, and the third, 1, as spam.
    EXPECT_EQ(tools::CountsJsonLine({12, 3, 1}), "{\"kind\":\"counts\",\"inbox\":12,\"spam\":1,\"drafts\":3}\n");
    EXPECT_EQ(tools::CountsJsonLine({0, std::nullopt, std::nullopt}), "{\"kind\":\"counts\",\"inbox\":0}\n");
    // Each label gets its own line; quotes in a name are backslash-escaped, while the two UTF-8
    // bytes of the accented letter pass through unchanged.
    EXPECT_EQ(tools::LabelJsonLines({{"work \"x\"", 2}, {"caf\xc3\xa9", std::nullopt}}),
              "{\"kind\":\"label\",\"name\":\"work \\\"x\\\"\",\"unread\":2}\n"
              "{\"kind\":\"label\",\"name\":\"caf\xc3\xa9\"}\n");
    EXPECT_EQ(tools::QuotaJsonLine({"12 MB", "1000 MB", "1%"}),
              "{\"kind\":\"quota\",\"used\":\"12 MB\",\"total\":\"1000 MB\",\"percent\":\"1%\"}\n");
    EXPECT_EQ(tools::QuotaJsonLine({std::nullopt, "1000 MB", std::nullopt}),
              "{\"kind\":\"quota\",\"total\":\"1000 MB\"}\n");
}
