/*
 * Checks the page inspector twice over: in process through RunInspect, with string streams in
 * place of the standard ones, and as a built program run by the shell. The helper inspect() parses
 * each output line as JSON, and kinds() reduces a run to the order of its line kinds. The tests
 * pin which lines appear and in what order, and that a failure part way keeps the lines printed
 * before it. Status 1 goes with input that cannot be read or parsed, 2 with wrong usage.
 */
#include "tools/Inspect.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using tarnbox::tools::JsonString;
using tarnbox::tools::RunInspect;
using json = nlohmann::json;

namespace {

const std::string pages = std::string(TARNBOX_FIXTURES_DIR) + "/pages/";

struct InspectRun
{
    int rc;
    std::vector<json> lines;
    std::string err;
};

InspectRun inspect(const std::vector<std::string>& args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out, err;
    // The members are initialised from left to right, so RunInspect has finished before err.str()
    // is read. Moving err ahead of rc would leave it empty.
    InspectRun run{RunInspect(args, in, out, err), {}, err.str()};
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(json::parse(line)); // every line is a JSON document of its own
    return run;
}

std::vector<std::string> kinds(const InspectRun& run)
{
    // The tokens command prints arrays, which have no kind to look up.
    std::vector<std::string> out;
    for (const auto& line : run.lines)
        out.push_back(line.is_object() ? line.at("kind").get<std::string>() : "array");
    return out;
}

TEST(JsonStringTest, EscapesAndRepairs)
{
    // A byte that is not valid UTF-8 becomes U+FFFD, one for each byte: \xFF gives one, the
    // cut-off \xE2\x82 gives two. The literals are split after \xA9 because a hex escape would
    // otherwise take in the e that follows.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\x01", R"("\n\r\t\u0001")"},
        {"D\xC3\xA9"
         "e",
         "\"D\xC3\xA9"
         "e\""},
        {"bad\xFF!", "\"bad\xEF\xBF\xBD!\""},
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(JsonString(in), out);
}

// Rows come out ahead of bodies whatever their order in the page;
// ConversationPrintsInTheOrderProduced feeds the same two packs and expects the opposite.
TEST(Inspect, ThreadsPrintsRowsThenBodyLines)
{
    const InspectRun run = inspect({"threads", pages + "threads.htm"});
    ASSERT_EQ(run.rc, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[0], json::parse(R"j({"kind":"thread","threadId":"fa01000000000001","from":"Ann (2)",
        "subject":"Lunch?","snippet":"Still on for &hellip;","date":"9:41am","unread":true,"starred":false,
        "hasAttachments":true,"labels":["work"]})j"));
    EXPECT_EQ(run.lines[1].at("labels"), json::array());
    EXPECT_EQ(run.lines[2].at("from"), "Cy \"C\" D");
    EXPECT_EQ(run.lines[3].at("from"), "D\u00e9e");

    // A body pack before the thread pack still prints after the rows.
    const InspectRun mixed =
        inspect({"threads"}, R"(D(["mb","b1",0]);D(["t",["th",0,0,"d","s","","x","y",[],"","th",0]]);)");
    EXPECT_EQ(kinds(mixed), (std::vector<std::string>{"thread", "body"}));
    EXPECT_EQ(mixed.lines[1].at("text"), "b1");
}

TEST(Inspect, ConversationPrintsInTheOrderProduced)
{
    // The lines are compared as parsed JSON, so the order of keys within a line is not tested.
    const InspectRun run = inspect({"conversation", pages + "conversation.htm"});
    ASSERT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(kinds(run), (std::vector<std::string>{"message", "message", "message", "body", "body"}));
    EXPECT_EQ(run.lines[1], json::parse(R"j({"kind":"message","messageId":"m2","sender":"Bob","receiver":"to Ann, me",
        "subject":"Re: Lunch?","snippet":"Yes &hellip;","date":"Nov 2","starred":true,"hasAttachments":true,
        "unread":false})j"));
    EXPECT_EQ(run.lines[4].at("text"), "<p>Cy</p>");

    // The dash names standard input, the same source as giving no file at all.
    const InspectRun mixed =
        inspect({"conversation", "-"}, R"(D(["mb","b1",0]);D(["t",["th",0,0,"d","s","","x","y",[],"","th",0]]);)");
    EXPECT_EQ(kinds(mixed), (std::vector<std::string>{"body", "thread"}));
}

// A comma inside an inner list splits as well, so ["p","q"] arrives as "[p" and "q]", while the
// last item, "z", is not printed.
TEST(Inspect, TokensFollowTheTypesRuleForCurrent)
{
    const InspectRun nested = inspect({"tokens", "zz"}, R"(["x",[],"y",["p","q"],"z"])"
                                                        "\n");
    ASSERT_EQ(nested.rc, 0);
    EXPECT_EQ(nested.lines, std::vector<json>{json::parse(R"(["x","[]","y","[p","q]"])")});

    // The type decides what becomes of text left over at the end of an entry. For t the "b]" is
    // dropped and the second line starts at "xc"; for mb it is carried over, giving "b]xc".
    const std::string twoEntries = R"(["a","b"]x["c","d"])";
    EXPECT_EQ(inspect({"tokens", "t"}, twoEntries).lines,
              (std::vector<json>{json::parse(R"(["a"])"), json::parse(R"(["xc"])")}));
    EXPECT_EQ(inspect({"tokens", "mb"}, twoEntries).lines,
              (std::vector<json>{json::parse(R"(["a"])"), json::parse(R"(["b]xc"])")}));
}

TEST(Inspect, ErrorsComeAfterWhatWasProduced)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string input;
        std::size_t lines;
        std::string err;
        int rc;
    };
    const std::string thread = R"(["th",0,0,"d","s","","x","y",[],"","th",0])";
    // In the first case the full thread is printed before the one-item entry fails at index 4. In
    // the second the body "ok" is printed, the next pack fails at index 1 and the last is never
    // reached.
    const Case cases[] = {
        {{"threads"},
         R"(D(["t",)" + thread + R"(,["short"]]);)",
         1,
         "tarnbox-inspect: List index out of bounds (4)\n",
         1},
        {{"conversation"},
         R"(D(["mb","ok",0]);D(["mb"]);D(["mi",1]);)",
         1,
         "tarnbox-inspect: List index out of bounds (1)\n",
         1},
        {{"threads"}, "D([\"t\",\xC3(", 0, "tarnbox-inspect: Invalid UTF-8 encoding\n", 1},
        {{"threads", "/nonexistent/page.htm"},
         "",
         0,
         "tarnbox-inspect: cannot open /nonexistent/page.htm: No such file or directory\n",
         1},
        {{"tokens"}, "", 0, "", 2},
        {{"pages"}, "", 0, "", 2},
        {{"threads", "a", "b"}, "", 0, "", 2},
    };
    for (const auto& c : cases) {
        const InspectRun run = inspect(c.args, c.input);
        EXPECT_EQ(run.rc, c.rc) << c.input;
        EXPECT_EQ(run.lines.size(), c.lines) << c.input;
        // Failures must match to the letter; for usage errors it is enough that the usage text
        // appears.
        if (c.rc == 1)
            EXPECT_EQ(run.err, c.err);
        else
            EXPECT_NE(run.err.find("usage: tarnbox-inspect"), std::string::npos);
    }
}

// The program itself: file argument, standard input and exit status.
TEST(InspectProgram, ExitStatusAndStreams)
{
    // The process id in the name keeps test programs running at the same time out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("inspect-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    // Every run overwrites both files, so their contents have to be read before the next one.
    const auto run = [&](const std::string& args) {
        const int status =
            std::system((std::string(TARNBOX_INSPECT_EXE) + " " + args + " >" + out + " 2>" + err).c_str());
        // -1 stands for a program that did not exit by itself, and equals none of the expected
        // statuses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(run("conversation " + pages + "conversation.htm"), 0);
    const std::string rows = slurp(out);
    // Three messages and two bodies, as the in-process test finds for the same page.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 5);
    EXPECT_EQ(run("threads < " + pages + "threads.htm"), 0);
    // 37 characters reach just past the first eight digits of the thread id.
    EXPECT_EQ(slurp(out).substr(0, 37), R"({"kind":"thread","threadId":"fa010000)");
    EXPECT_EQ(run("tokens t /nonexistent"), 1);
    EXPECT_NE(slurp(err).find("cannot open /nonexistent"), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace
