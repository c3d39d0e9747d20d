#include "protocol/Pcre.h"
#include "protocol/Sinks.h"
#include "protocol/tbComponent.h"

// pcre2.h needs the width before it is included, since it maps its general names to the functions
// of that width. Eight suits text held in std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <random>

using namespace tarnbox::protocol;
using Strings = std::vector<std::string>;

namespace {

ElementList listOf(const Strings& items)
{
    ElementList list;
    for (const auto& item : items)
        list.add(item);
    return list;
}

// A "t" element list: positions 0-10 after the label list, with overrides.
Strings threadElements(std::initializer_list<std::pair<std::size_t, std::string>> overrides = {})
{
    Strings e = {"fa01",     "0",    "0", "Nov 2", "<span id='_user_bob@example.org'>Bob</span>", "", "Re: notes",
                 "Attached", "[^i]", "",  "fa01"};
    // at() throws for a position past 10, so an override can replace an element but cannot
    // lengthen the list.
    for (const auto& [i, v] : overrides)
        e.at(i) = v;
    return e;
}

// --- ParseThreadEntry --------------------------------------------------------------------------

TEST(ParseThreadEntryTest, FlagsAreSetOnlyByTrimmedOne)
{
    // Blanks, tabs and carriage returns around the 1 are trimmed before the comparison.
    // ReadMessageInfo is stricter about its star: there " 1" does not count.
    const std::pair<const char*, bool> cases[] = {{"1", true}, {" 1 ", true},   {"\t1\r", true}, {"0", false},
                                                  {"", false}, {"true", false}, {"11", false}};
    for (const auto& [text, set] : cases) {
        // The same text goes into both flag positions, 1 for Unread and 2 for Starred, so one
        // parse checks the two.
        auto list = listOf(threadElements({{1, text}, {2, text}}));
        const auto record = ParseThreadEntry(list);
        EXPECT_EQ(record.Unread, set) << '"' << text << '"';
        EXPECT_EQ(record.Starred, set) << '"' << text << '"';
    }
}

struct LabelCase
{
    const char* name;
    Strings elements; // from position 8 on
    std::string labels;
    // Looked up in the list after the parse, not in the record: it shows that the joined pieces
    // were removed and the later elements moved down.
    std::string element9;
    std::string element10;
};

// A label list holding commas arrives in pieces. With "[^i", "^t", "work]" at 8 to 10, the pieces
// are joined with commas until one ends in ], and the two extra ones are removed, so "a.pdf" moves
// from 11 to 9 and "m1" from 12 to 10. An empty piece also ends the join, leaving "[^i,". An empty
// position 8 starts no join, and "[]" gives "0".
const LabelCase labelCases[] = {
    {"empty_list_gives_zero", {" [] ", "a.pdf", " m1 "}, "0", "a.pdf", "m1"},
    {"one_label_unchanged", {"[^i]", "", "m1"}, "[^i]", "", "m1"},
    {"three_pieces_rejoined", {"[^i", "^t", "work]", "a.pdf", "m1", "0"}, "[^i,^t,work]", "a.pdf", "m1"},
    {"empty_element_stops_rejoin", {"[^i", "", "a.pdf", "m1"}, "[^i,", "a.pdf", "m1"},
    {"empty_labels_no_rejoin", {"", "a.pdf", "m1"}, "", "a.pdf", "m1"},
    {"text_without_bracket_rejoins", {"x", "y]", "a.pdf", "m1"}, "x,y]", "a.pdf", "m1"},
    {"close_not_last_rejoins", {"[a]b", "c]", "a.pdf", "m1"}, "[a]b,c]", "a.pdf", "m1"},
};

class Labels : public testing::TestWithParam<LabelCase>
{
};

TEST_P(Labels, Rejoined)
{
    Strings e = threadElements();
    // Keeps positions 0 to 7, so that the elements of the case start at 8.
    e.resize(8);
    e.insert(e.end(), GetParam().elements.begin(), GetParam().elements.end());
    auto list = listOf(e);
    // Copied before the parse, which changes the list. AddThreadRow needs the same untouched
    // input, and must leave its list in the same state as ParseThreadEntry does.
    auto handed = list;
    const auto record = ParseThreadEntry(list);
    EXPECT_EQ(record.Labels, GetParam().labels);
    EXPECT_EQ(list[9], GetParam().element9);
    EXPECT_EQ(record.Element10, GetParam().element10);
    // The handler reads the list without building the record; its row must be the record's.
    CollectingSinks sinks;
    AddThreadRow(handed, &sinks, tarnbox::core::CodePage::system());
    ASSERT_EQ(sinks.threads.size(), 1u);
    EXPECT_EQ(sinks.threads[0], MakeThreadRow(record, tarnbox::core::CodePage::system()));
    EXPECT_EQ(handed, list);
}

INSTANTIATE_TEST_SUITE_P(Cases, Labels, testing::ValuesIn(labelCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ParseThreadEntryTest, UnclosedLabelListJoinsEverythingAndRemovesNothing)
{
    Strings e = threadElements();
    e.resize(8);
    e.insert(e.end(), {"[^i", "ab", "cd"});
    auto list = listOf(e);
    const auto record = ParseThreadEntry(list);
    // No piece ends in ], so the join runs to the end of the list. Nothing is removed in that
    // case, and "ab" and "cd" are read a second time as positions 9 and 10.
    EXPECT_EQ(record.Labels, "[^i,ab,cd");
    EXPECT_EQ(record.Attachments, Strings{"ab"});
    EXPECT_EQ(record.Element10, "cd");
}

TEST(ParseThreadEntryTest, FieldsAttachmentsAndSender)
{
    auto list = listOf(threadElements({{4, "<span id='_user_a@x'>A</span>, <span id='_user_b@y'>B</span>"},
                                       {9, "a.pdf, \"b c.txt\""},
                                       {10, " m9 "}}));
    const auto record = ParseThreadEntry(list);
    // The record is compared whole, so the members not set here, among them the two flags, must
    // still have their default values.
    mailpreview expected;
    expected.ThreadId = "fa01";
    expected.Date = "Nov 2";
    expected.SenderHtml = "<span id='_user_a@x'>A</span>, <span id='_user_b@y'>B</span>";
    expected.SenderId = "b@y";
    expected.Subject = "Re: notes";
    expected.Snippet = "Attached";
    expected.Labels = "[^i]";
    expected.Attachments = {"a.pdf", "b c.txt"};
    expected.Element10 = "m9";
    EXPECT_EQ(record, expected);

    // A sender without a "_user_" mark gives an empty id, and a position 9 of blanks gives no
    // attachment rather than one with an empty name.
    auto blanks = listOf(threadElements({{4, "Bob"}, {9, "   "}}));
    const auto plain = ParseThreadEntry(blanks);
    EXPECT_EQ(plain.SenderId, "");
    EXPECT_TRUE(plain.Attachments.empty());
}

TEST(ParseThreadEntryTest, SenderIdAgreesWithThePattern)
{
    // The greedy start makes the pattern take the last "_user_" that has a quote after it, and the
    // lazy group ends at the first such quote: "_user_a'_user_b'" gives "b".
    const Pcre pattern(".*_user_(.*?)'");
    // A fixed seed, so a failing text comes up again on the next run with the same library.
    std::mt19937 rng(11);
    // Seven pieces, numbered 0 to 6, which is the range drawn from below. A piece added here needs
    // a higher upper bound there.
    const std::string_view pieces[] = {"_user_", "'", "a", "\n", "_", "user", "\r"};
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, 10)(rng); n > 0; --n)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, 6)(rng)];
        auto list = listOf(threadElements({{4, text}}));
        const auto m = pattern.search(text);
        ASSERT_EQ(ParseThreadEntry(list).SenderId, m ? std::string(m->groups[1]) : "") << testing::PrintToString(text);
    }
}

TEST(ParseThreadEntryTest, ShortListsNameTheFirstMissingPosition)
{
    // The message names the position that was asked for, not the size of the list. Position 4 is
    // the first one missed in an empty list, so sizes 0 and 4 give the same text.
    const std::pair<std::size_t, const char*> cases[] = {{0, "List index out of bounds (4)"},
                                                         {4, "List index out of bounds (4)"},
                                                         {6, "List index out of bounds (6)"},
                                                         {9, "List index out of bounds (9)"},
                                                         {10, "List index out of bounds (10)"}};
    for (const auto& [size, message] : cases) {
        Strings e = threadElements();
        e.resize(size);
        auto list = listOf(e);
        // Caught by hand because the message is compared as well. ADD_FAILURE, unlike FAIL, lets
        // the loop go on to the other sizes.
        try {
            (void)ParseThreadEntry(list);
            ADD_FAILURE() << size << " elements parsed";
        } catch (const ListIndexError& error) {
            EXPECT_STREQ(error.what(), message) << size;
        }
        CollectingSinks sinks;
        try {
            AddThreadRow(list, &sinks, tarnbox::core::CodePage::system());
            ADD_FAILURE() << size << " elements made a row";
        } catch (const ListIndexError& error) {
            EXPECT_STREQ(error.what(), message) << size;
        }
    }
}

TEST(AddThreadRowTest, RowHoldsStrippedTextsAndWideSender)
{
    CollectingSinks sinks;
    auto list = listOf(threadElements({{0, "<i>fa01</i>"},
                                       {1, "1"},
                                       {2, "1"},
                                       {3, "<b>9:41am</b>"},
                                       {4, "<span id='_user_ann@x'><b>Ann \xC3\xA9</b></span> (2)"},
                                       {6, "<b>Lunch?</b>"},
                                       {7, "Still on &hellip;"},
                                       {9, "menu.pdf"}}));
    AddThreadRow(list, &sinks, tarnbox::core::CodePage::system());
    // Date and subject have lost their tags, while the entity in the snippet is kept. The sender
    // is UTF-16, so the bytes C3 A9 have become the single unit 00E9.
    ThreadRow expected{
        u"Ann \u00e9 (2)", "ann@x", "Lunch?", "Still on &hellip;", "fa01", "9:41am", true, true, true, true};
    ASSERT_EQ(sinks.threads.size(), 1u);
    EXPECT_EQ(sinks.threads[0], expected);
}

// A reply goes to the last sender who is not the user ("me"), or to the last sender when every
// message is the user's own.
TEST(AddThreadRowTest, ReplyGoesToTheLastOtherSender)
{
    // The user is known by the shown name "me", not by an address. In the second case me@y comes
    // last but is passed over for ann@x; in the fifth it is the sole sender and is taken after
    // all. Text without a marked sender gives an empty address.
    const std::pair<const char*, const char*> cases[] = {
        {"<span id='_user_ann@x'><b>Ann</b></span>", "ann@x"},
        {"<span id='_user_ann@x'>Ann</span>, <span id='_user_me@y'>me</span> (2)", "ann@x"},
        {"<span id='_user_me@y'>me</span>, <span id='_user_bo@x'><b>Bo</b></span> (2)", "bo@x"},
        {"<span id='_user_ann@x'>Ann</span>, <span id='_user_bo@x'>Bo</span>, <span id='_user_me@y'>me</span> (5)",
         "bo@x"},
        {"<span id='_user_me@y'>me</span> (3)", "me@y"},
        {"Nobody", ""},
    };
    for (const auto& [html, address] : cases) {
        CollectingSinks sinks;
        auto list = listOf(threadElements({{4, html}}));
        AddThreadRow(list, &sinks, tarnbox::core::CodePage::system());
        ASSERT_EQ(sinks.threads.size(), 1u);
        EXPECT_EQ(sinks.threads[0].ReplyTo, address) << html;
    }
}

// --- StripTags and CleanBody -------------------------------------------------------------------

struct TextCase
{
    const char* name;
    // A view is enough here, as the tables are filled from string literals, which last as long as
    // the program.
    std::string_view in;
    std::string_view out;
};

// A tag runs from the first < to the nearest >, so "<<b>>x" loses "<<b>" and keeps ">x". Escaped
// tags go first, together with their backslashes: taking plain tags first would turn "a\<b\>c"
// into "a\c" instead of "ac". A line feed inside the brackets prevents a match, but a carriage
// return does not.
const TextCase stripCases[] = {
    {"pair_around_word", "<b>word</b>", "word"},           {"lone_open_kept", "a < b", "a < b"},
    {"doubled_brackets_leave_last", "<<b>>x", ">x"},       {"escaped_tag_with_backslashes", "a\\<b\\>c", "ac"},
    {"entities_kept", "&raquo;&nbsp;x", "&raquo;&nbsp;x"}, {"no_tag_across_line_feed", "<a\nb>c", "<a\nb>c"},
    {"tag_across_carriage_return", "<a\rb>c", "c"},        {"shortest_runs", "<a>x<b>y</b>", "xy"},
};

class StripTagsCases : public testing::TestWithParam<TextCase>
{
};

TEST_P(StripTagsCases, Strip)
{
    EXPECT_EQ(StripTags(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, StripTagsCases, testing::ValuesIn(stripCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Just the attribute is cut out, so the blanks on both sides of it stay, which explains the two
// before href. The escaped line break is the four characters \r\n together; either half alone is
// kept. An onclick without its closing quote is left as it is.
const TextCase cleanCases[] = {
    {"onclick_before_href", "<a onclick=\"go()\" href=\"x\">y</a>", "<a  href=\"x\">y</a>"},
    {"two_onclicks", "<a onclick=\"1\">a</a><b onclick=\"2\">", "<a >a</a><b >"},
    {"escaped_crlf_removed", "a\\r\\nb", "ab"},
    {"lone_escaped_lf_kept", "a\\nb\\rc", "a\\nb\\rc"},
    {"unclosed_onclick_kept", "<a onclick=\"x>", "<a onclick=\"x>"},
};

class CleanBodyCases : public testing::TestWithParam<TextCase>
{
};

TEST_P(CleanBodyCases, Clean)
{
    EXPECT_EQ(CleanBody(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, CleanBodyCases, testing::ValuesIn(cleanCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The hand-written scans agree with the patterns they stand for.
TEST(TextProperty, StripTagsAndCleanBodyAgreeWithPatterns)
{
    // PCRE2_UNGREEDY makes .* take the shortest run, as the scans do. The nested calls below also
    // fix the order: escaped tags before plain ones, and onclick before the escaped line breaks.
    const Pcre escapedTag(R"(\\\<.*\\\>)", PCRE2_MULTILINE | PCRE2_UNGREEDY);
    const Pcre tag("<.*>", PCRE2_MULTILINE | PCRE2_UNGREEDY);
    const Pcre onclick("onclick=\".*\"", PCRE2_MULTILINE | PCRE2_UNGREEDY);
    const Pcre crlf(R"(\\r\\n)", PCRE2_MULTILINE | PCRE2_UNGREEDY);
    std::mt19937 rng(3);
    // Eleven pieces, numbered 0 to 10 for the distribution below. Longer ones such as onclick="
    // are given whole, since single random characters would hardly ever spell them.
    const std::string_view pieces[] = {"<", ">", "\\", "a", "\n", "\r", "onclick=\"", "\"", "r", "n", "\\r\\n"};
    for (int i = 0; i < 6000; ++i) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, 12)(rng); n > 0; --n)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, 10)(rng)];
        // PrintToString shows line feeds and carriage returns as escapes, so a failing text can be
        // copied into a case of its own.
        ASSERT_EQ(StripTags(text), tag.replaceAll(escapedTag.replaceAll(text, ""), "")) << testing::PrintToString(text);
        ASSERT_EQ(CleanBody(text), crlf.replaceAll(onclick.replaceAll(text, ""), "")) << testing::PrintToString(text);
    }
}

// --- Comma text ---------------------------------------------------------------------------------

struct CommaCase
{
    const char* name;
    std::string_view text;
    Strings items;
};

// Blanks separate items just as commas do, but blanks after a comma add nothing: "a,  b" has two
// items. A trailing comma does add an empty one. Inside quotes separators are plain text and a
// doubled quote stands for one. Brackets mean nothing here, so they stay on the first and last
// item.
const CommaCase commaCases[] = {
    {"two_names", "a.pdf,b.txt", {"a.pdf", "b.txt"}},
    {"blanks_separate", " a b ", {"a", "b"}},
    {"blanks_only", "   ", {}},
    {"empty", "", {}},
    {"quoted_keeps_separators", "\"a, b\",c", {"a, b", "c"}},
    {"doubled_quote", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
    {"trailing_comma_adds_empty", "a,", {"a", ""}},
    {"empty_between_commas", "a,,b", {"a", "", "b"}},
    {"comma_then_blanks", "a,  b", {"a", "b"}},
    {"nested_attachment_text", "[[a,b,c]]", {"[[a", "b", "c]]"}},
};

class CommaText : public testing::TestWithParam<CommaCase>
{
};

TEST_P(CommaText, Items)
{
    EXPECT_EQ(ReadCommaText(GetParam().text), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommaText, testing::ValuesIn(commaCases),
                         [](const auto& row) { return std::string(row.param.name); });

// --- ReadMessageInfo ----------------------------------------------------------------------------

// An "mi" element list, positions 0-16, with overrides and extra elements behind 16.
Strings messageElements(std::initializer_list<std::pair<std::size_t, std::string>> overrides = {}, Strings tail = {})
{
    Strings e = {"0", "1", "m1",    "0",           "",       "<b>Ann</b>", "ann@x", "to me", "Nov 2", "bob@y",
                 "",  "",  "ann@x", "Nov 2, 2004", "Lunch?", "Still on",   "[]"};
    // Overrides are applied before the tail is added, so at() accepts 0 to 16 and the tail starts
    // at 17.
    for (const auto& [i, v] : overrides)
        e.at(i) = v;
    e.insert(e.end(), tail.begin(), tail.end());
    return e;
}

TEST(ReadMessageInfoTest, StarredOnlyByExactOne)
{
    // The text is compared as it is, without trimming, so a blank before the 1 leaves the message
    // unstarred.
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"0", false}, {"", false}, {" 1", false}, {"true", false}};
    for (const auto& [text, starred] : cases) {
        auto list = listOf(messageElements({{3, text}}));
        EXPECT_EQ(ReadMessageInfo(list).Starred, starred) << '"' << text << '"';
    }
}

struct AttachmentCase
{
    const char* name;
    std::string element16;
    Strings tail;    // elements 17 on
    Strings items;   // Attachments
    Strings remains; // elements 17 on afterwards
};

// Nested lists arrive in pieces too. "[[a" at 16 takes in "bb" and "c]]", where the closing pair
// ends the join; both are removed, and "x" moves to 17. A piece ending in three brackets does not
// end it, but a piece of one character does. If no end is found, all pieces become items and the
// list keeps them.
const AttachmentCase attachmentCases[] = {
    {"empty_array", "[]", {"0", "0"}, {}, {"0", "0"}},
    {"three_pieces_then_next", "[[a", {"bb", "c]]", "x", "y"}, {"[[a", "bb", "c]]"}, {"x", "y"}},
    {"no_end_merges_all", "[[a", {"bb", "cc"}, {"[[a", "bb", "cc"}, {"bb", "cc"}},
    {"three_brackets_go_on", "[[a", {"b]]]", "c]]", "x"}, {"[[a", "b]]]", "c]]"}, {"x"}},
    {"one_character_stops", "[[a", {"b", "x"}, {"[[a", "b"}, {"x"}},
    {"empty_without_tail", "", {}, {}, {}},
};

class Attachments : public testing::TestWithParam<AttachmentCase>
{
};

TEST_P(Attachments, Merged)
{
    auto list = listOf(messageElements({{16, GetParam().element16}}, GetParam().tail));
    const auto record = ReadMessageInfo(list);
    EXPECT_EQ(record.Attachments, GetParam().items);
    // Positions 0 to 16 stay in place whatever is joined, so the start at 17 is valid even when
    // there is no tail and the range is empty.
    EXPECT_EQ(Strings(list.begin() + 17, list.end()), GetParam().remains);
    const auto row = MakeMessageRow(record, tarnbox::core::CodePage::system());
    EXPECT_EQ(row.HasAttachments, !GetParam().items.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Attachments, testing::ValuesIn(attachmentCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReadMessageInfoTest, RowAndShortList)
{
    CollectingSinks sinks;
    auto list = listOf(messageElements({{3, "1"}, {7, "to <b>me</b>"}}));
    AddMessageRow(list, &sinks, tarnbox::core::CodePage::system());
    // The date is the short one from position 8, not "Nov 2, 2004" from 13. Sender and recipient
    // lose their tags and become UTF-16, while the other texts stay byte strings.
    MessageRow expected{u"Ann", u"to me", "Lunch?", "Still on", "m1", "Nov 2", true, false, false, true};
    ASSERT_EQ(sinks.messages.size(), 1u);
    EXPECT_EQ(sinks.messages[0], expected);

    Strings shortList = messageElements();
    // Leaves positions 0 to 15, so 16, the attachment element, is the one reported as missing.
    shortList.resize(16);
    auto tooShort = listOf(shortList);
    try {
        AddMessageRow(tooShort, &sinks, tarnbox::core::CodePage::system());
        FAIL() << "no error";
    } catch (const ListIndexError& error) {
        EXPECT_STREQ(error.what(), "List index out of bounds (16)");
    }
    // Still the one row from above: the short list fails before anything reaches the sink.
    EXPECT_EQ(sinks.messages.size(), 1u);
}

TEST(ReadConversationHeaderTest, Fields)
{
    // The subject comes from element 1, "3" from 7, the thread id from 0 and the labels from 4.
    // With five elements the error below names 7, not 5 or 6.
    const auto header = ReadConversationHeader(listOf({"th1", "Subject", "", "", "[^i]", "", "0", "3"}));
    EXPECT_EQ(header, (Conversation{4, "Subject", "3", "th1", "[^i]", false}));
    try {
        (void)ReadConversationHeader(listOf({"th1", "Subject", "", "", "[^i]"}));
        FAIL() << "no error";
    } catch (const ListIndexError& error) {
        EXPECT_STREQ(error.what(), "List index out of bounds (7)");
    }
}

TEST(BodyLineTest, NeedsElementZero)
{
    CollectingSinks sinks;
    // The line passes through the same cleaning as CleanBody: the attribute goes but the blank
    // before it stays, and the escaped line break at the end is dropped.
    AddBodyLine(listOf({"<p onclick=\"x\">hi</p>\\r\\n"}), &sinks);
    EXPECT_EQ(sinks.body, Strings{"<p >hi</p>"});
    // An empty list has no text to add, and it throws rather than adding an empty line.
    EXPECT_THROW(AddBodyLine(ElementList{}, &sinks), ListIndexError);
}

} // namespace
