/*
 * Checks the way from a page's text to rows: splitting it into lines, matching a line to a type
 * and payload, tokenizing the payload into element lists and handing those to the handler for the
 * type. Tables of small cases fix the exact results, odd ones included. Property tests then
 * compare the fast code on random input with slow, literal versions: referenceSplit for lines, the
 * regular expression for the line pattern and NaiveTokenize for the tokenizer. The generators have
 * fixed seeds, so a failure comes back on the next run of the same build.
 */
#include "NaiveTokenizer.h"

#include "protocol/DataPack.h"
#include "protocol/Pcre.h"
#include "protocol/Sinks.h"

// pcre2.h needs this defined before it is included; 8 selects the functions that work on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

using namespace tarnbox::protocol;
using tarnbox::testing::EntryRecorder;
using tarnbox::testing::NaiveTokenize;
using Entries = std::vector<std::vector<std::string>>;

namespace {

Entries tokenize(std::string_view data, CurrentAfterEntry after)
{
    Entries entries;
    // The list is copied to plain strings inside the callback, so the result does not depend on
    // how long the tokenizer's own list lives.
    TokenizeDataPack(data, after, [&](ElementList& elements) { entries.push_back(elements.toVector()); });
    return entries;
}

struct TokenCase
{
    const char* name;
    std::string_view data;
    CurrentAfterEntry after;
    Entries expected;
};

// Short forms for the table. With Empty, the text collected since the last comma is thrown away
// when an entry closes; with Keep, it runs on into the next entry.
constexpr auto E = CurrentAfterEntry::Empty;
constexpr auto K = CurrentAfterEntry::Keep;

// An element is delivered at the comma behind it, so in ["a","b","c"] the c is still being
// collected when the bracket closes and is never handed over. Nested brackets are ordinary text
// but their commas still split, so ["p","q"] inside an entry becomes "[p" and "q]". In
// ["a","b"]x["c","d"] with Keep, "b]" is left after the first entry, x joins it, and the second
// entry starts with "b]xc".
const TokenCase tokenCases[] = {
    {"last_element_never_delivered", R"(["a","b","c"])", E, {{"a", "b"}}},
    {"nested_arrays_keep_brackets", R"(["x",[],"y",["p","q"],"z"])", E, {{"x", "[]", "y", "[p", "q]"}}},
    {"single_nested_string", R"(["x",["only"],"z"])", E, {{"x", "[only]"}}},
    {"syntax_inside_quotes_is_text", R"(["a,b","[c]","d"])", E, {{"a,b", "[c]"}}},
    {"numbers_and_blanks_as_written", R"([ 1 , 0,true,"z"])", E, {{" 1 ", " 0", "true"}}},
    {"escapes_in_quotes",
     R"(["a\"b","c\'d","e\nf","g\\h","\u0041","r\r",0])",
     E,
     {{"a\"b", "c'd", "e\\nf", "g\\h", "u0041", "r\\r"}}},
    {"escapes_outside_quotes", R"([a\"b,\\c,0])", E, {{"a\"b", "\\c"}}},
    {"escaped_quote_does_not_close", R"(["a\",b",0])", E, {{"a\",b"}}},
    // A backslash with only two characters behind it is dropped; its quote then opens a string
    // that swallows the closing bracket, so the entry is never closed.
    {"backslash_before_last_two_dropped", R"(["q",\"])", E, {}},
    {"backslash_before_last_three_read", R"(["q",\"x])", E, {{"q"}}},
    {"empty_array_dispatches_empty_list", "[]", E, {{}}},
    {"several_entries_commas_between_ignored", R"(["a","b"],["c","d"])", E, {{"a"}, {"c"}}},
    {"listing_wrapping_surplus_bracket", R"(["a","b"],["c","d"]])", E, {{"a"}, {"c"}}},
    {"unclosed_entry_not_dispatched", R"(["a","b"],["c","d")", E, {{"a"}}},
    {"unterminated_string_swallows_rest", R"(["a","b],["c","d"])", E, {}},
    {"current_emptied_after_handled_types", R"(["a","b"]x["c","d"])", E, {{"a"}, {"xc"}}},
    {"current_kept_for_other_types", R"(["a","b"]x["c","d"])", K, {{"a"}, {"b]xc"}}},
    {"stray_close_first_swallows_entry", R"(]["a","b"])", E, {}},
    {"depth_below_zero_commas_split", R"(]a,b[)", E, {}},
};

class Tokenizer : public testing::TestWithParam<TokenCase>
{
};

// An entry is handed over only when a closing bracket brings the depth back to 0. A stray one at
// the start takes it to -1, the next opening bracket only to 0, and the commas that follow are
// then ignored, which is why that case expects nothing.
TEST_P(Tokenizer, Entries)
{
    EXPECT_EQ(tokenize(GetParam().data, GetParam().after), GetParam().expected);
}

// GoogleTest puts the prefix before the suite name, so these run as Cases/Tokenizer, apart from
// the plain Tokenizer tests below.
INSTANTIATE_TEST_SUITE_P(Cases, Tokenizer, testing::ValuesIn(tokenCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Tokenizer, CurrentAfterEntryByType)
{
    for (const char* type : {"t", "cs", "mi"})
        EXPECT_EQ(CurrentAfterEntryFor(type), CurrentAfterEntry::Empty) << type;
    // The type is compared whole and with its case, so "T", "t " and "ts" do not count as "t".
    // "mb" keeps its text although it has a handler.
    for (const char* type : {"mb", "T", "t ", "ts", ""})
        EXPECT_EQ(CurrentAfterEntryFor(type), CurrentAfterEntry::Keep) << type;
}

TEST(ElementListTest, CheckedAccessAndErase)
{
    ElementList list{"a", "b", "c", "d"};
    // Takes out b and c, and the elements behind them move up.
    list.erase(1, 2);
    EXPECT_EQ(list, (ElementList{"a", "d"}));
    list.add("e");
    EXPECT_EQ(list, (ElementList{"a", "d", "e"}));
    try {
        (void)list.at(3);
        // The list holds three elements, so 3 is the first index past the end.
        FAIL() << "no error";
    } catch (const ListIndexError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
        EXPECT_EQ(e.index(), 3u);
    }
}

// Copied, joined and replaced texts live in the list's own blocks: they must survive the source
// text, later copies that fill a block, a copy of the list, and the reuse of the list after clear().
TEST(ElementListTest, OwnTextsOutliveTheirSourcesAndTheReuse)
{
    ElementList list;
    const std::string big(20000, 'x'); // more than one block
    // Later rounds write into a list that has been cleared after heavy use, where stale text would
    // show.
    for (int round = 0; round < 3; ++round) {
        list.clear();
        {
            std::string source = "[^i";
            list.add(source);
            // Changes the source while it is still alive, so a list that only pointed at it would
            // now read other text.
            source = "gone";
        }
        list.add("work]");
        list.add(big);
        // Merges "[^i" and "work]" into one element, "[^i,work]". The list shrinks by one, so
        // "after" lands at index 2, where set replaces it.
        list.join(0, 1, ',');
        list.add("after");
        list.set(2, "replaced");
        const ElementList copy = list;
        list.clear();
        // If the copy shared text with the original, this write would spoil it before the
        // comparison.
        list.add("overwrites the first block");
        EXPECT_EQ(copy, (ElementList{"[^i,work]", big, "replaced"})) << round;
        // One element is left after the clear and the add, so index 1 is out of range for join and
        // set alike.
        EXPECT_THROW(list.join(0, 1, ','), ListIndexError);
        EXPECT_THROW(list.set(1, "x"), ListIndexError);
    }
}

// --- Dispatch -------------------------------------------------------------------------------

const std::string threadEntry =
    R"(["fa01",1,0,"<b>9:41am</b>","<span id='_user_ann@example.com'><b>Ann</b></span>","","<b>Lunch?</b>","Still on",["^i"],"menu.pdf","fa01",0])";

TEST(ParseDataPackTest, HandlersChosenByExactTypeName)
{
    struct Case
    {
        const char* type;
        std::size_t threads, messages, body;
    };
    // The same entry goes in under each type. Near misses of "t" find no handler and drop it
    // silently, and "mb" takes one body line from it.
    const Case cases[] = {{"t", 1, 0, 0}, {"T", 0, 0, 0}, {"t ", 0, 0, 0}, {"tl", 0, 0, 0}, {"mb", 0, 0, 1}};
    for (const auto& c : cases) {
        CollectingSinks sinks;
        ParseDataPack(threadEntry, c.type, PackContext{sinks.loadSinks().packSinks()});
        EXPECT_EQ(sinks.threads.size(), c.threads) << c.type;
        EXPECT_EQ(sinks.messages.size(), c.messages) << c.type;
        EXPECT_EQ(sinks.body.size(), c.body) << c.type;
    }
}

TEST(ParseDataPackTest, BodyPacksAppendLinesInOrderAndKeepCurrent)
{
    CollectingSinks sinks;
    PackContext context{sinks.loadSinks().packSinks()};
    // The number ending each entry has no comma behind it and is never delivered, so the text is
    // the only element. The tokenizer keeps \r\n as backslashes and letters, yet the line arrives
    // as a bare "three".
    for (const char* data : {R"(["one",1])", R"(["two",1])", R"(["three\r\n",0])"})
        ParseDataPack(data, "mb", context);
    EXPECT_EQ(sinks.body, (std::vector<std::string>{"one", "two", "three"}));

    // Two entries in one "mb" data text: the second one's first element starts with what was
    // collected after the first entry's last comma.
    CollectingSinks joined;
    ParseDataPack(R"(["a",1],["b",0])", "mb", PackContext{joined.loadSinks().packSinks()});
    // The 1 and the closing bracket stay collected, the comma between the entries is ignored, and
    // b is added to them: "1]b".
    EXPECT_EQ(joined.body, (std::vector<std::string>{"a", "1]b"}));
}

TEST(ParseDataPackTest, ShortEntryEndsTheParseAndKeepsEarlierRows)
{
    const std::string full =
        R"(["f","1","m1","0","","<b>Ann</b>","a@x","to me","Nov 2","","","","","","Hi","snip",[],"0",0])";
    // Delivers three elements, "f", "2" and "m2", too few for a message row.
    const std::string shortMi = R"(["f","2","m2","0"])";
    CollectingSinks sinks;
    try {
        // The short entry stands between two full ones: the row before it stays in the sink, the
        // one behind it is never read.
        ParseDataPack(full + "," + shortMi + "," + full, "mi", PackContext{sinks.loadSinks().packSinks()});
        FAIL() << "no error";
    } catch (const ListIndexError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (5)");
    }
    ASSERT_EQ(sinks.messages.size(), 1u);
    EXPECT_EQ(sinks.messages[0].Sender, u"Ann");
}

TEST(ParseDataPackTest, HeaderPackHasNoVisibleEffectButNeedsEightElements)
{
    CollectingSinks sinks;
    // Nine elements are delivered here, as the last one never is. The short pack below delivers
    // two and throws even with no sinks set, so the length matters although nothing is shown.
    ParseDataPack(R"(["th","Subj","","",[],[],0,"2","",""])", "cs", PackContext{sinks.loadSinks().packSinks()});
    EXPECT_TRUE(sinks.threads.empty() && sinks.messages.empty() && sinks.body.empty());
    EXPECT_THROW(ParseDataPack(R"(["th","Subj",0])", "cs", PackContext{}), ListIndexError);
}

TEST(ParseDataPackTest, EmptyThreadPayloadFailsOnEmptyList)
{
    CollectingSinks sinks;
    // The wrapped payload is "[]", which the tokenizer hands over as one entry with no elements;
    // the thread handler then fails on its first read.
    EXPECT_THROW(ParseDataPack(WrapPayload("", true), "t", PackContext{sinks.loadSinks().packSinks()}), ListIndexError);
    EXPECT_TRUE(sinks.threads.empty());
    // A type without a handler ignores the same empty list.
    EXPECT_NO_THROW(ParseDataPack(WrapPayload("", false), "ts", PackContext{}));
}

// --- Lines and the line pattern --------------------------------------------------------------

// The round trip spelled out: both replacements, a final line break, then reading lines back.
std::vector<std::string> referenceSplit(std::string_view page)
{
    static const Pcre packStart(R"((D\(\[))", PCRE2_MULTILINE);
    // \040 is a blank in octal. Only a close written with that blank matches, so "]);" gets no
    // line break behind it.
    static const Pcre packEnd(R"((\]\040\);))", PCRE2_MULTILINE);
    std::string text = packEnd.replaceAll(packStart.replaceAll(page, "\r\nD(["), "]);\r\n") + "\r\n";
    // A NUL ends the text, and the line break just added goes with the rest. Without a NUL, find
    // returns npos and substr keeps everything.
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    std::size_t k = 0;
    // CR LF counts as one break, a lone CR or LF also as one, so "\n\r" makes two with an empty
    // line between. The loop stops with the text, so the final break adds no extra line: an empty
    // page is just "\r\n" and gives one empty line.
    while (k < text.size()) {
        const std::size_t start = k;
        while (k < text.size() && text[k] != '\r' && text[k] != '\n')
            ++k;
        lines.emplace_back(text.substr(start, k - start));
        if (k < text.size() && text[k] == '\r')
            ++k;
        if (k < text.size() && text[k] == '\n')
            ++k;
    }
    return lines;
}

struct SplitCase
{
    const char* name;
    std::string_view page;
    std::vector<std::string> lines;
};

// In two_packs_with_blank each pack gets a break before and behind it, so two breaks meet between
// the packs and make the empty line there; the added final break makes the last one. The NUL case
// states its length, 12 + 1 + 6 = 19, because a string_view made from the bare literal would stop
// at the NUL.
const SplitCase splitCases[] = {
    {"empty_page", "", {""}},
    {"text_before_first_pack", R"(<html>D(["v","1"]);)", {"<html>", R"(D(["v","1"]);)"}},
    {"blank_before_close_dropped", R"(D(["a",1] );tail)", {"", R"(D(["a",1]);)", "tail"}},
    {"two_packs_without_blank", R"(D(["a",1]);D(["b",2]);)", {"", R"(D(["a",1]);)", R"(D(["b",2]);)"}},
    {"two_packs_with_blank", R"(D(["a",1] );D(["b",2] );)", {"", R"(D(["a",1]);)", "", R"(D(["b",2]);)", ""}},
    {"line_breaks_kept", "a\r\nD([x\n\rb", {"a", "", "D([x", "", "b"}},
    {"nul_ends_text", std::string_view("D([\"a\",1] );\0D([\"b\"", 19), {"", R"(D(["a",1]);)"}},
};

class Split : public testing::TestWithParam<SplitCase>
{
};

TEST_P(Split, Lines)
{
    CollectingSinks status;
    const auto lines = SplitDataPackLines(GetParam().page, &status).toVector();
    EXPECT_EQ(lines, GetParam().lines);
    // Also holds referenceSplit to the hand-written lines, so the random tests below can lean on
    // it.
    EXPECT_EQ(lines, referenceSplit(GetParam().page));
    EXPECT_EQ(status.statusTexts, std::vector<std::string>{"Save to Temp4.htm"});
}

INSTANTIATE_TEST_SUITE_P(Cases, Split, testing::ValuesIn(splitCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Random pages built from the characters that matter agree with the literal round trip.
std::string randomText(std::mt19937& rng, const std::vector<std::string_view>& pieces, int maxPieces)
{
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, maxPieces)(rng);
    for (int i = 0; i < count; ++i)
        text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    return text;
}

TEST(SplitProperty, AgreesWithLiteralRoundTrip)
{
    std::mt19937 rng(4);
    // Whole markers stand beside their fragments, so that both complete and broken ones turn up
    // often. The NUL needs its length given, or the piece would be empty.
    const std::vector<std::string_view> pieces = {
        "D([", "] );", "]);", "]", " ",  ");", "D",    "(",
        "[",   "x",    "\"",  ",", "\r", "\n", "\r\n", std::string_view("\0", 1)};
    for (int i = 0; i < 3000; ++i) {
        const std::string page = randomText(rng, pieces, 14);
        ASSERT_EQ(SplitDataPackLines(page).toVector(), referenceSplit(page)) << testing::PrintToString(page);
    }
}

// A page is read literally as soon as it holds one CR, LF or NUL, wherever it stands in a long
// page (the search for them reads 64 bytes at a time).
TEST(SplitProperty, OneBreakAnywhereInALongPage)
{
    std::string plain;
    // Each pack is 18 characters, so the loop stops at 9 packs, 162 characters: two full 64-byte
    // blocks and a rest of 34.
    while (plain.size() < 150)
        plain += R"(D(["t",["a",1]] );)";
    for (const char c : {'\r', '\n', '\0'}) {
        for (std::size_t at = 0; at < plain.size(); ++at) {
            std::string page = plain;
            // Overwrites instead of inserting, so the length stays the same and each offset, block
            // edges included, is tried once per character.
            page[at] = c;
            ASSERT_EQ(SplitDataPackLines(page).toVector(), referenceSplit(page)) << int(c) << " at " << at;
        }
    }
}

struct LineCase
{
    const char* name;
    std::string_view line;
    std::optional<DataPackLine> expected;
};

// The type runs to the first quote with a comma behind it, the payload to the last "]);" on the
// line. So D(["a",1]);D(["b",2]); is one match of type a whose payload swallows the start of the
// second pack. Without that quote and comma, as in D(["te"]);, nothing matches.
const LineCase lineCases[] = {
    {"thread_pack", R"(D(["t",["a",1]]);)", DataPackLine{"t", R"(["a",1])"}},
    {"text_around", R"(x D(["mb","a"]); y)", DataPackLine{"mb", R"("a")"}},
    {"single_quoted_end_pack", "D(['e'])", std::nullopt},
    {"no_payload_comma", R"(D(["te"]);)", std::nullopt},
    {"empty_payload", R"(D(["t",]);)", DataPackLine{"t", ""}},
    {"payload_to_last_close", R"(D(["a",1]);D(["b",2]);)", DataPackLine{"a", R"(1]);D(["b",2)"}},
    {"type_to_first_quote_comma", R"(D(["x"y",1]);)", DataPackLine{"x\"y", "1"}},
    {"close_before_type_end", R"(]);D(["a",1])", std::nullopt},
};

class LinePattern : public testing::TestWithParam<LineCase>
{
};

TEST_P(LinePattern, Match)
{
    EXPECT_EQ(MatchDataPackLine(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinePattern, testing::ValuesIn(lineCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LinePatternProperty, AgreesWithThePattern)
{
    // The regular expression serves as the definition; MatchDataPackLine has to give the same
    // answer by hand.
    const Pcre pattern(kDataPackLinePattern);
    std::mt19937 rng(7);
    const std::vector<std::string_view> pieces = {"D([\"", "\",", "]);", "\"", ",", "]", ")", ";", "D(", "[", "a"};
    for (int i = 0; i < 5000; ++i) {
        const std::string line = randomText(rng, pieces, 10);
        const auto m = pattern.search(line);
        const auto got = MatchDataPackLine(line);
        // Must stop the test on a mismatch, because the checks below dereference got whenever the
        // pattern matched.
        ASSERT_EQ(got.has_value(), m.has_value()) << line;
        if (m) {
            EXPECT_EQ(got->type, m->groups[1]) << line;
            EXPECT_EQ(got->payload, m->groups[2]) << line;
        }
    }
}

// Tokenizing a payload in place gives what tokenizing the wrapped copy gives.
TEST(TokenizerProperty, WrappedRunMatchesWrappedCopy)
{
    struct Collect final : EntryHandler
    {
        Entries entries;
        void onEntry(ElementList& elements) override { entries.push_back(elements.toVector()); }
    };
    std::mt19937 rng(5);
    const std::vector<std::string_view> pieces = {"[", "]", "\"", ",", "\\", "n", "'", "x", "],[", "\\\""};
    // One tokenizer does all the runs, so state left over from an unclosed entry or string would
    // show up in the next one.
    DataPackTokenizer tokenizer;
    for (int i = 0; i < 5000; ++i) {
        const std::string body = randomText(rng, pieces, 12);
        for (const auto after : {CurrentAfterEntry::Empty, CurrentAfterEntry::Keep}) {
            Collect copied, inPlace;
            // Both runs get the same body, once copied between brackets and once with the brackets
            // only implied.
            tokenizer.run(WrapPayload(body, false), after, copied);
            tokenizer.runWrapped(body, after, inPlace);
            ASSERT_EQ(inPlace.entries, copied.entries) << body;
        }
    }
}

// Random data texts: the tokenizer's characters one by one, arbitrary bytes, and runs long
// enough to cross the fast path's 16-byte blocks, inside quotes and outside.
std::string randomDataText(std::mt19937& rng)
{
    static constexpr std::string_view kSpecial = "[]\",\\nr'x";
    static constexpr std::string_view kPlain = "xnr'";     // nothing the tokenizer stops at
    static constexpr std::string_view kQuoted = "[],xnr'"; // nothing that stops it inside quotes
    const auto pick = [&rng](std::string_view from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    std::string text;
    const int pieces = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int p = 0; p < pieces; ++p) {
        // Of ten equally likely kinds, 0 is one arbitrary byte, 1 is a long run, and the other
        // eight are single characters from kSpecial, so syntax dominates the text.
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        if (kind == 0) {
            text += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        } else if (kind == 1) {
            const bool quoted = rng() % 2 == 0;
            // From just under one 16-byte block to more than two, so runs end before, on and after
            // a block edge.
            const int length = std::uniform_int_distribution<int>(14, 40)(rng);
            if (quoted)
                text += '"';
            for (int k = 0; k < length; ++k)
                text += pick(quoted ? kQuoted : kPlain);
            if (quoted)
                text += '"';
        } else {
            text += pick(kSpecial);
        }
    }
    return text;
}

// The fast tokenizer, plain and wrapped, against the character-by-character one.
TEST(TokenizerProperty, AgreesWithNaiveTokenizer)
{
    std::mt19937 seeds(20240611);
    DataPackTokenizer tokenizer; // reused, as a page's parser reuses it
    for (int i = 0; i < 4000; ++i) {
        // Each case has its own seed, which the failure message prints: a generator started with
        // it rebuilds that one text without the cases before it.
        const std::uint32_t seed = seeds();
        std::mt19937 rng(seed);
        const std::string body = randomDataText(rng);
        for (const auto after : {CurrentAfterEntry::Empty, CurrentAfterEntry::Keep}) {
            EntryRecorder plain, wrapped;
            tokenizer.run(body, after, plain);
            tokenizer.runWrapped(body, after, wrapped);
            // Called only when an assertion fails, so the text is not formatted for the thousands
            // of cases that pass.
            const auto info = [&] {
                return "case seed " + std::to_string(seed) +
                       (after == CurrentAfterEntry::Empty ? ", Empty" : ", Keep") + ", text " +
                       testing::PrintToString(body);
            };
            ASSERT_EQ(plain.entries, NaiveTokenize(body, after)) << "run, " << info();
            // The oracle has no wrapped mode, so it gets the brackets spelled out.
            ASSERT_EQ(wrapped.entries, NaiveTokenize("[" + body + "]", after)) << "runWrapped, " << info();
        }
    }
}

TEST(WrapPayloadTest, ThreadListDropsFirstCharacter)
{
    // For a thread list the payload's own first bracket is dropped before wrapping, so the entries
    // stay at the outer level and one closing bracket is left over at the end. The tokenizer table
    // has that surplus bracket as a case of its own, and it does no harm there.
    EXPECT_EQ(WrapPayload(R"(["a",1],["b",2])", true), R"(["a",1],["b",2]])");
    EXPECT_EQ(WrapPayload(R"("x",1)", false), R"(["x",1])");
    // With nothing to drop, an empty payload is still wrapped.
    EXPECT_EQ(WrapPayload("", true), "[]");
}

} // namespace
