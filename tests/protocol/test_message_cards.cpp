// The fuller reading of a conversation page (cards), the attachment and source addresses, the
// file names a page may not choose, and the action codes beyond the first four.
#include "protocol/MessageCards.h"
#include "protocol/MessageSource.h"
#include "protocol/PackValue.h"
#include "protocol/ThreadActions.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace tarnbox::protocol {
namespace {

// Builds a leaf of an expected value. Unquoted words are leaves too: the number 1 is expected as
// S("1") and null as S("null"), the same as quoted text.
PackValue S(std::string text)
{
    return PackValue{false, std::move(text), {}};
}
PackValue L(std::vector<PackValue> items)
{
    return PackValue{true, {}, std::move(items)};
}

TEST(PackValue, ReadsNestedLiteralsAndRefusesBrokenOnes)
{
    EXPECT_EQ(ReadPackElements(R"(1,"a\"b\n",[],[["x",'y\'s'],[2]] , null)"),
              (std::vector<PackValue>{S("1"), S("a\"b\n"), L({}), L({L({S("x"), S("y's")}), L({S("2")})}), S("null")}));
    // Empty input is readable and gives an empty list, unlike the broken texts below, which give
    // no value at all.
    EXPECT_EQ(ReadPackElements(""), std::vector<PackValue>{});
    // The texts break one rule each: an open quote, an open bracket, nothing between two commas,
    // text straight after a closed list, text straight after a closed quote, and a comma with
    // nothing behind it.
    for (const char* broken : {R"("open)", "[1,2", "1,,2", "[1]x", R"(1,"a"b)", "1,"})
        EXPECT_FALSE(ReadPackElements(broken)) << broken;
    // The 100 opening brackets are matched by 100 closing ones, so depth alone is the reason to
    // refuse this text.
    EXPECT_FALSE(ReadPackElements(std::string(100, '[') + std::string(100, ']'))) << "no bound on nesting";
}

TEST(MessageCards, OneCardPerMessageWithItsOwnBody)
{
    // As a fetched page reads back: its line breaks removed.
    std::string page = testing::ReadPageFixture("conversation.htm");
    std::erase_if(page, [](char c) { return c == '\n' || c == '\r'; });
    const std::vector<MessageCard> cards = ReadMessageCards(page);
    ASSERT_EQ(cards.size(), 3u);

    EXPECT_EQ(cards[0].messageId, "m1");
    EXPECT_EQ(cards[0].fromName, "Ann");
    EXPECT_EQ(cards[0].fromAddress, "ann@example.com");
    EXPECT_EQ(cards[0].to, "me@example.com");
    EXPECT_EQ(cards[0].date, "Nov 1, 2004 9:41 AM");
    EXPECT_EQ(cards[0].snippet, "Still on for \u2026");
    EXPECT_TRUE(cards[0].collapsed());

    EXPECT_EQ(cards[1].fromName, "Bob"); // tags stripped
    EXPECT_TRUE(cards[1].starred);
    EXPECT_EQ(cards[1].to, "ann@example.com");
    EXPECT_EQ(cards[1].attachments, (std::vector<CardAttachment>{{"a1", "menu.pdf", "application/pdf", "1234"},
                                                                 {"a2", "map.png", "image/png", "99"}}));
    EXPECT_TRUE(cards[1].collapsed());

    // The body chunks after a message belong to it alone, cleaned as the body lines are.
    ASSERT_EQ(cards[2].body.size(), 2u);
    // The page's own line breaks were erased before reading, so the \r\n in this chunk cannot be
    // one of them.
    EXPECT_EQ(cards[2].body[0], "<div  class=\"m\">See you at <b>noon</b>.\r\n</div>");
    EXPECT_EQ(cards[2].body[1], "<p>Cy</p>");
    EXPECT_FALSE(cards[2].collapsed());
}

TEST(MessageCards, UnreadableMessagePackGivesNoCardAndOwnsNoBody)
{
    // The second "mi" never closes its outer list, because its last ] belongs to [1]. It gives no
    // card but still ends m1, so the chunk "lost" after it is added to neither message.
    const std::string page =
        R"(D(["mi",1,0,"m1","0","","Ann &amp; Co","a@x","","d","to","cc","","","long","S","",[["z","..\/x","t","1k"]],1,0]);)"
        "\n"
        R"(D(["mb","one",0]);)"
        "\n"
        R"(D(["mi",0,1,"m2",[1]);)"
        "\n"
        R"(D(["mb","lost",0]);)";
    const auto cards = ReadMessageCards(page);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].unread);
    EXPECT_EQ(cards[0].fromName, "Ann & Co");
    EXPECT_EQ(cards[0].cc, "cc");
    // The escaped slash is read as a plain one and the folder part stays in the card. Replacing it
    // is the work of SafeFileName, so a card's name has to pass through that before it names a
    // file.
    EXPECT_EQ(cards[0].attachments.at(0).name, "../x");
    EXPECT_EQ(cards[0].body, std::vector<std::string>{"one"});
}

TEST(MessageCards, EachCardIsHandedOverOnceWholeBeforeTheNextIsRead)
{
    std::string page = testing::ReadPageFixture("conversation.htm");
    std::erase_if(page, [](char c) { return c == '\n' || c == '\r'; });
    EXPECT_EQ(ReadMessageCards(page).size(), 3u);

    // The last card with its body chunks, the same one by one as all at once.
    std::vector<MessageCard> taken;
    ReadMessageCards(page, [&](MessageCard&& card) { taken.push_back(std::move(card)); });
    EXPECT_EQ(taken, ReadMessageCards(page));

    // Stopped in the hand-over of the first: no pack after it is read.
    std::stop_source stop;
    // The list still holds the three cards of the run above, which would spoil the count below.
    taken.clear();
    ReadMessageCards(
        page,
        [&](MessageCard&& card) {
            taken.push_back(std::move(card));
            // The request is made while the reader waits for this call to return. The page holds
            // three cards, so a count of one shows that the token is looked at before another card
            // is handed over.
            stop.request_stop();
        },
        core::CodePage::system(), stop.get_token());
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].messageId, "m1");

    // A card ends at the conversation's end, and the body chunks after that are nobody's.
    const std::string ended = R"(D(["mi",0,0,"m1","0","","A","a@x"]);)"
                              "\n"
                              R"(D(["mb","one",0]);)"
                              "\n"
                              R"(D(["ce",0]);)"
                              "\n"
                              R"(D(["mb","stray",0]);)";
    std::vector<std::string> order;
    ReadMessageCards(ended, [&](MessageCard&& card) {
        order.push_back(card.messageId);
        EXPECT_EQ(card.body, std::vector<std::string>{"one"});
    });
    // The check inside the callback runs only when a card arrives. This line also fails when none
    // comes or when m1 is handed over twice.
    EXPECT_EQ(order, std::vector<std::string>{"m1"});
}

TEST(MessageCards, ConversationLabelsAreTheUserLabelsOfTheHeader)
{
    std::string page = testing::ReadPageFixture("conversation.htm");
    std::erase_if(page, [](char c) { return c == '\n' || c == '\r'; });
    EXPECT_EQ(ReadConversationLabels(page), (std::vector<std::string>{"work"}));

    // Names that begin with ^ are left out of the labels. "^u" among them sets shownUnread, while
    // the longer "^us" does not. An empty label list gives an empty vector, but a header that is
    // cut short, has text where the list belongs, or is not on the page gives no value.
    struct
    {
        const char* page;
        std::optional<std::vector<std::string>> labels;
        bool shownUnread;
    } cases[] = {
        {R"(D(["cs","t","S","","",["^i","^t","a \"b\"","^u","&amp;"],["",""],0,1,"","m"]);)",
         std::vector<std::string>{"a \"b\"", "&amp;"}, true}, // spelt as the label list spells them
        {R"(D(["cs","t","S","","",["^i","^us"],["",""],0,1,"","m"]);)", std::vector<std::string>{}, false},
        {R"(D(["cs","t","S","","",[],["",""],0,1,"","m"]);)", std::vector<std::string>{}, false},
        {R"(D(["cs","t","S","","","work",["",""],0,1,"","m"]);)", std::nullopt, false},
        {R"(D(["cs","t","S"]);)", std::nullopt, false},
        {R"(D(["mi",1,0,"m1"]);)", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so a true from one case cannot reach the next.
        bool shownUnread = false;
        EXPECT_EQ(ReadConversationLabels(c.page, &shownUnread), c.labels) << c.page;
        EXPECT_EQ(shownUnread, c.shownUnread) << c.page;
    }
}

TEST(MessageCards, PlainTextDecodesKnownReferencesOnly)
{
    // Tags have to go before references are decoded: "&lt;o@x&gt;" becomes "<o@x>" and must
    // survive, though it then looks like a tag. Unknown or malformed references and one without
    // its semicolon stay as written, and the number 0 gives U+FFFD.
    struct
    {
        const char* html;
        const char* plain;
    } cases[] = {
        {"<b>O&#39;Neil</b> &lt;o@x&gt;", "O'Neil <o@x>"},
        {"&#x1F600;&#233;", "\U0001F600\u00e9"},
        {"&bogus; &amp &#xZZ; &#0;", "&bogus; &amp &#xZZ; \uFFFD"},
        {"a&nbsp;b", "a\u00a0b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlainText(c.html), c.plain) << c.html;
}

TEST(MessageSource, AddressesEncodeTheirIds)
{
    // The ids are encoded one by one, so the & inside "a&b" becomes %26 and does not end the attid
    // value early.
    EXPECT_EQ(AttachmentAddress("https://m/gmail", "m 1", "a&b"),
              "https://m/gmail?view=att&attid=a%26b&th=m%201&disp=attd");
    EXPECT_EQ(OriginalAddress("https://m/gmail", "0123abcd"), "https://m/gmail?view=om&th=0123abcd");
}

TEST(MessageSource, PageNamesNeverChooseAFolder)
{
    // Slashes, backslashes and the control byte become one underscore each, and so does each dot
    // of a leading run. In "../../.bashrc" the first three characters give "___"; the later dots
    // stay, as they no longer start the name. An empty name becomes "attachment".
    struct
    {
        std::string name;
        std::string safe;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "___.._.bashrc"},
        {"\x01", "_"},
        {".hidden", "_hidden"},
        {"..", "__"},
        {"a\\b/c", "a_b_c"},
        {"", "attachment"},
        {"caf\xc3\xa9 menu.txt", "caf\xc3\xa9 menu.txt"},
        {std::string(199, 'a') + "\xc3\xa9", std::string(199, 'a')}, // cut before a split character
    };
    // The last case has 199 + 2 = 201 bytes. A cut at 200 would keep half of the two-byte
    // character, so all of it goes and 199 bytes remain.
    for (const auto& c : cases)
        EXPECT_EQ(SafeFileName(c.name), c.safe) << c.name;
}

TEST(ThreadActionForm, EveryCodeAndLabelsEncoded)
{
    struct
    {
        ThreadAction action;
        const char* label;
        const char* form;
    } cases[] = {
        {ThreadAction::Unstar, "", "act=xst&t=1&vp=&at=k"},
        {ThreadAction::Archive, "", "act=rc_^i&t=1&vp=&at=k"},
        {ThreadAction::MoveToInbox, "", "act=ib&t=1&vp=&at=k"},
        {ThreadAction::Spam, "", "act=sp&t=1&vp=&at=k"},
        {ThreadAction::NotSpam, "", "act=us&t=1&vp=&at=k"},
        {ThreadAction::DeleteForever, "", "act=dl&t=1&vp=&at=k"},
        {ThreadAction::Untrash, "", "act=untrash&t=1&vp=&at=k"},
        {ThreadAction::AddLabel, "work & play", "act=ac_work%20%26%20play&t=1&vp=&at=k"},
        {ThreadAction::RemoveLabel, "x=y", "act=rc_x%3Dy&t=1&vp=&at=k"},
        {ThreadAction::Star, "ignored", "act=st&t=1&vp=&at=k"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadActionForm(c.action, "1", "k", c.label), c.form);
}

TEST(ThreadActionForm, LabelNamesTheServiceRefusesAreCaughtBeforeSending)
{
    // An empty result means the name is fine. Forty characters still pass and 41 do not. For
    // refused names the test asks just for some text, so the wording may change freely.
    EXPECT_EQ(LabelNameProblem("travel"), "");
    EXPECT_EQ(LabelNameProblem(std::string(40, 'x')), "");
    EXPECT_NE(LabelNameProblem(std::string(41, 'x')), "");
    EXPECT_NE(LabelNameProblem("^i"), "");
    EXPECT_NE(LabelNameProblem(""), "");
}

} // namespace
} // namespace tarnbox::protocol
