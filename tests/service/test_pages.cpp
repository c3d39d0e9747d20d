// Listing and conversation pages: pack shapes the reader relies on, and content that must
// not break a pack.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnbox::testing;

namespace {

// Starts a service process, signs in as the demo user and checks the listing and conversation
// pages it serves. checkPage holds each pack to two views at once: the strict parse of the whole
// literal and the entries that readPacks gives as the reader sees them. The tests of a suite share
// one service and one mailbox, so mail sent by one test stays for the next, and tests look up
// their threads by subject instead of by position.
std::unique_ptr<ServiceProcess> service;
std::unique_ptr<Mailbox> demo;

// Folders inherits the suite set-up, and since gtest runs that once per suite, Pages and Folders
// each get a fresh service.
class Pages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        service = std::make_unique<ServiceProcess>();
        demo = std::make_unique<Mailbox>(*service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    }
    static void TearDownTestSuite()
    {
        // The mailbox was built from *service, so it goes before the process does.
        demo.reset();
        service.reset();
    }
};

// Checks every pack of a page: intact literal, reader-visible element counts.
void checkPage(const std::string& page, std::size_t& threadCount)
{
    // A failed ASSERT leaves only this helper: the test is marked failed, but its caller runs on.
    ASSERT_TRUE(cleanUtf8(page));
    for (const ReadPack& p : readPacks(page)) {
        const Literal whole = parsePack(p); // throws when content broke the pack
        if (p.type == "t") {
            // Item 0 is the pack's type name, so a pack with n rows has n + 1 items.
            for (std::size_t i = 1; i < whole.items.size(); ++i) {
                ASSERT_EQ(whole.items[i].items.size(), 12u) << p.payload.substr(0, 300);
            }
            ASSERT_EQ(p.entries.size(), whole.items.size() - 1);
            for (const auto& elements : p.entries) {
                // At least 11 reader-visible elements (more while the label list is in pieces).
                ASSERT_GE(elements.size(), 11u);
                EXPECT_EQ(elements[0].size(), 16u);
                // Adds to the caller's count and never resets it, so one variable can run across
                // several pages.
                ++threadCount;
            }
        } else if (p.type == "cs") {
            EXPECT_EQ(whole.items.size(), 11u);
        } else if (p.type == "mi") {
            EXPECT_EQ(whole.items.size(), 20u);
            ASSERT_EQ(p.entries.size(), 1u);
            ASSERT_GE(p.entries[0].size(), 17u);
        } else if (p.type == "mb") {
            EXPECT_EQ(whole.items.size(), 3u);
            ASSERT_EQ(p.entries.size(), 1u);
            EXPECT_EQ(p.entries[0].size(), 1u);
        }
    }
}

class Folders : public Pages, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(Folders, ListingPacksHaveTheirLengths)
{
    const HttpResult r = demo->listPage(GetParam());
    ASSERT_EQ(r.status, 200);
    std::size_t threads = 0;
    checkPage(r.body, threads);
    // Without a row the length checks above would pass on nothing, so the demo mailbox needs a
    // thread in every listed folder.
    EXPECT_GT(threads, 0u) << GetParam();
    EXPECT_LE(threads, 50u);
    EXPECT_FALSE(packsOf(readPacks(r.body), "ts").empty());
}

INSTANTIATE_TEST_SUITE_P(All, Folders,
                         ::testing::Values("inbox", "starred", "sent", "drafts", "all", "spam", "trash",
                                           "query&q=Weekly", "cat&cat=work"),
                         [](const auto& row) {
                             std::string name = row.param;
                             // gtest names allow no "&" or "=": "cat&cat=work" becomes "cat",
                             // while "inbox" has no "&" and stays whole. A second "cat&" value
                             // would clash with the first.
                             return name.substr(0, name.find('&'));
                         });

TEST_F(Pages, UnknownFolderIsAClearError)
{
    EXPECT_EQ(demo->listPage("nosuchbox").status, 400);
}

TEST_F(Pages, ConversationPacksAndExpansion)
{
    // A newsletter: HTML long enough for several body chunks.
    const auto lists = demo->threads("cat&cat=lists");
    ASSERT_FALSE(lists.empty());
    const HttpResult page = demo->conversation(lists[0].items[0].text);
    ASSERT_EQ(page.status, 200);
    std::size_t none = 0;
    checkPage(page.body, none);
    const auto packs = readPacks(page.body);
    ASSERT_EQ(packsOf(packs, "cs").size(), 1u);
    const auto chunks = packsOf(packs, "mb");
    ASSERT_GT(chunks.size(), 1u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Item 2 tells the reader whether more body follows: three chunks carry "1", "1", "0".
        EXPECT_EQ(parsePack(chunks[i]).items[2].text, i + 1 < chunks.size() ? "1" : "0");
    }

    // A conversation of several messages: &msgs= expands exactly that message.
    const Literal* longThread = nullptr;
    const auto all = demo->threads("all");
    for (const Literal& t : all) {
        // The row shows its message count in item 4, which the three "mi" packs below must match.
        // The pointer reaches into `all`, so that vector has to outlive it.
        if (t.items[4].text.find("(3)") != std::string::npos) {
            longThread = &t;
        }
    }
    ASSERT_NE(longThread, nullptr);
    const auto infos = packsOf(readPacks(demo->conversation(longThread->items[0].text).body), "mi");
    ASSERT_EQ(infos.size(), 3u);
    const std::string first = parsePack(infos[0]).items[3].text;
    const auto expanded = readPacks(demo->conversation(longThread->items[0].text, first).body);
    std::size_t seen = 0;
    std::string owner;
    for (const ReadPack& p : expanded) {
        if (p.type == "mi") {
            // Body chunks name no message; they belong to the last "mi" before them, so the order
            // of packs matters here.
            owner = parsePack(p).items[3].text;
        } else if (p.type == "mb") {
            EXPECT_EQ(owner, first);
            ++seen;
        }
    }
    EXPECT_GE(seen, 1u);
    EXPECT_EQ(demo->conversation("ffffffffffffffff").status, 404);
}

TEST_F(Pages, HostileContentStaysInsideItsPack)
{
    const std::string subject = "Q\"uote 'apos' \\back\\ </script><!-- D([\"t\",[1]] ); \xF0\x9F\x98\x80 \xC3\xA9";
    const std::string body = "line1\r\nline2 \\r\\n </SCRIPT> D([\"mb\",\"x\",0] );\n\xFF\xFE bad bytes\n"
                             "\\\" end \\";
    // Demo is also a recipient, which puts a copy in the inbox read below.
    ASSERT_EQ(demo->send("friend, demo", subject, body).status, 200);
    const auto threads = demo->threads("inbox");
    const Literal* t = Mailbox::findBySubject(threads, "Q&quot;uote");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->items[6].text,
              "<b>Q&quot;uote &#39;apos&#39; &#92;back&#92; &lt;/script&gt;&lt;!-- D([&quot;t&quot;,[1]] ); "
              "&#x1F600; \xC3\xA9</b>");
    std::size_t count = 0;
    checkPage(demo->listPage("inbox").body, count);

    const HttpResult page = demo->conversation(t->items[0].text);
    checkPage(page.body, count);
    const auto packs = readPacks(page.body);
    ASSERT_EQ(packsOf(packs, "mi").size(), 1u);
    const auto chunks = packsOf(packs, "mb");
    ASSERT_EQ(chunks.size(), 1u);
    // What the reader puts in the body view: the escaped breaks it removes are gone,
    // the visible text is all there.
    std::string shown = chunks[0].entries[0][0];
    // Removes the four characters \r\n that the page adds as breaks. The same four typed in the
    // body survive, because their backslashes arrive as &#92;.
    for (std::size_t at; (at = shown.find("\\r\\n")) != std::string::npos;) {
        shown.erase(at, 4);
    }
    // CRLF and a bare LF both show as <br>, and each of the two invalid bytes becomes its own
    // U+FFFD.
    EXPECT_EQ(shown, "line1<br> line2 &#92;r&#92;n &lt;/SCRIPT&gt; D([&quot;mb&quot;,&quot;x&quot;,0] );<br> "
                     "\xEF\xBF\xBD\xEF\xBF\xBD bad bytes<br> &#92;&quot; end &#92;");
}

TEST_F(Pages, AttachmentsAreListedAndServed)
{
    // The zero bytes catch a content path that stops at the first NUL: it would return 8 of the
    // 3012 bytes, and "tail" proves that the end arrived.
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, '\0') + "tail";
    ASSERT_EQ(demo->send("friend", "Packed picture", "see attachment", {{"file0", png, "pic.png", "image/png"}}).status,
              200);
    const auto sent = demo->threads("sent");
    const Literal* t = Mailbox::findBySubject(sent, "Packed picture");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->items[9].text, "pic.png");
    const auto mi = packsOf(readPacks(demo->conversation(t->items[0].text).body), "mi");
    ASSERT_EQ(mi.size(), 1u);
    const Literal info = parsePack(mi[0]);
    ASSERT_EQ(info.items[17].items.size(), 1u);
    const Literal& attachment = info.items[17].items[0];
    EXPECT_EQ(attachment.items[1].text, "pic.png");
    // The download needs both the attachment's id and the id of the message that holds it, item 3
    // of its "mi" pack.
    const HttpResult file = demo->http().get(
        demo->url("?view=att&disp=attd&attid=" + attachment.items[0].text + "&th=" + info.items[3].text),
        demo->login().cookie);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, png);
}

} // namespace
