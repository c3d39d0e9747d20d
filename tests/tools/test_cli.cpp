// tarnbox-cli's commands on threads, messages and mail against a real tarnbox-service.

#include "CliFixture.h"
#include "tests/support/ClosedPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tarnbox::testing::CliFixture;
using tarnbox::testing::CliRun;
using tarnbox::testing::keysOf;
using tarnbox::testing::ReadFileBytes;
using tarnbox::testing::ServiceProcess;
using tarnbox::testing::TempFolder;
using tarnbox::testing::WriteFileBytes;

// The exact keys of a thread line. The test compares this set with == against the line's keys, so
// a field added to the output fails it just as a missing one does, and a new field has to be
// entered here too.
const std::set<std::string> kThreadFields = {"kind", "threadId", "from",    "subject",       "snippet",
                                             "date", "unread",   "starred", "hasAttachments"};
// The keys of a message row, the kind of line that show prints ahead of the first card. Rows carry
// no body text.
const std::set<std::string> kMessageFields = {"kind",    "messageId", "sender",  "receiver",       "subject",
                                              "snippet", "date",      "starred", "hasAttachments", "unread"};

// The keys of a card. Its attachments value is an array of objects, whose own keys are checked
// separately in the show test.
const std::set<std::string> kCardFields = {"kind", "messageId", "from", "address", "to", "cc", "date", "attachments"};

// Runs the client against one service process that the whole suite shares, so a star or an
// archived thread outlives the test that made it. Tests therefore take their thread ids from a
// fresh listing at the start instead of relying on fixed ones, and a test that moves mail should
// put it back.
class Cli : public CliFixture
{
protected:
    // GoogleTest calls this once, before the first test of the suite. The service is held in a
    // static member, so the tests don't each start their own.
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 60;
        service = std::make_unique<ServiceProcess>(options);
    }
};

// Runs signin once per case with a settings file written for that case. Success is silent: exit
// code 0 with nothing on either stream, so an added notice or warning would fail here.
TEST_F(Cli, SignsInWithTheStoredOrTheGivenPassword)
{
    struct Case
    {
        const char* name;
        std::string filePassword;
        std::vector<std::string> options;
        std::string input;
    };
    // The CR LF row passes only if both characters are cut off, since a leftover CR would make the
    // password a different one. The last row has a wrong password in the file, so exit code 0
    // proves that standard input was used; it also has no line ending, so the end of input must
    // end the password as well.
    const Case cases[] = {
        {"plain password in setting.ini", "tarnbox", {}, ""},
        {"password on standard input", "", {"--password-stdin"}, "tarnbox\n"},
        {"password line ending in CR LF", "", {"--password-stdin"}, "tarnbox\r\n"},
        {"standard input wins over the file", "wrong", {"--password-stdin"}, "tarnbox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options go before the command word, for example --settings, the path,
        // --password-stdin, signin.
        std::vector<std::string> args = {"--settings", settings("demo", c.filePassword).string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("signin");
        const CliRun signin = run(args, c.input);
        EXPECT_EQ(signin.rc, 0) << signin.err;
        EXPECT_EQ(signin.out, "");
        EXPECT_EQ(signin.err, "");
    }
}

TEST_F(Cli, ListPrintsThreadLinesWithTheInspectFields)
{
    const fs::path ini = settings("demo", "tarnbox");
    const std::vector<json> inbox = list(ini);
    // Without this check an empty listing would skip the loop below and the test would pass having
    // looked at nothing. The spam listing is guarded the same way.
    ASSERT_FALSE(inbox.empty());
    // Keeps the inbox ids so that the spam listing can be compared with them: no thread may turn
    // up in both.
    std::set<std::string> inboxIds;
    for (const json& line : inbox) {
        ASSERT_EQ(line.at("kind"), "thread") << line;
        EXPECT_EQ(keysOf(line), kThreadFields) << line;
        inboxIds.insert(line.at("threadId").get<std::string>());
    }

    const std::vector<json> spam = list(ini, "spam");
    ASSERT_FALSE(spam.empty());
    for (const json& line : spam) {
        ASSERT_EQ(line.at("kind"), "thread") << line;
        EXPECT_FALSE(inboxIds.contains(line.at("threadId").get<std::string>())) << "spam listed as inbox: " << line;
    }
}

// Covers both forms of show. With a thread alone it prints the message rows and then the cards
// with their bodies; with a message id added it prints body lines and nothing else.
TEST_F(Cli, ShowPrintsMessagesThenBodyOrOneMessagesBody)
{
    const fs::path ini = settings("demo", "tarnbox");
    const std::vector<json> inbox = list(ini);
    ASSERT_FALSE(inbox.empty());
    const std::string thread = inbox.front().at("threadId");

    const CliRun conversation = run({"--settings", ini.string(), "show", thread});
    ASSERT_EQ(conversation.rc, 0) << conversation.err;
    const std::vector<json> lines = conversation.lines();
    // The message rows, then per message its card and that message's body lines.
    const auto firstCard =
        std::find_if(lines.begin(), lines.end(), [](const json& line) { return line.at("kind") == "card"; });
    // These two checks make the iterator usable. If it were at the beginning there would be no
    // rows to compare the cards with, and if it were at the end the counts below would have
    // nothing to count.
    ASSERT_NE(firstCard, lines.begin()) << "no message rows";
    ASSERT_NE(firstCard, lines.end()) << "no cards";
    for (auto it = lines.begin(); it != firstCard; ++it)
        EXPECT_EQ(keysOf(*it), kMessageFields) << *it;
    // The rows fill lines[0] up to lines[rows - 1], so their number is also the index of the first
    // card.
    const auto rows = static_cast<std::size_t>(firstCard - lines.begin());
    std::size_t cards = 0, bodies = 0;
    // The number of cards seen so far doubles as an index into the rows: the first card must carry
    // the id of lines[0], the second that of lines[1]. With more cards than rows the index would
    // run on into the cards themselves, still inside the vector, and the comparison of the two
    // counts after the loop fails.
    for (auto it = firstCard; it != lines.end(); ++it) {
        if (it->at("kind") == "card") {
            EXPECT_EQ(keysOf(*it), kCardFields) << *it;
            EXPECT_EQ(it->at("messageId"), lines[cards].at("messageId")) << "cards in the rows' order";
            for (const json& a : it->at("attachments"))
                EXPECT_EQ(keysOf(a), (std::set<std::string>{"id", "name", "type", "size"})) << a;
            ++cards;
        } else {
            EXPECT_EQ(it->at("kind"), "body") << "a row after the cards: " << *it;
            ++bodies;
        }
    }
    EXPECT_EQ(cards, rows);
    // Asks for one body line in the whole conversation, not one per message.
    EXPECT_GT(bodies, 0u);

    const std::string message = lines.front().at("messageId");
    const CliRun one = run({"--settings", ini.string(), "show", thread, message});
    ASSERT_EQ(one.rc, 0) << one.err;
    const std::vector<json> body = one.lines();
    ASSERT_FALSE(body.empty());
    for (const json& line : body)
        EXPECT_EQ(keysOf(line), (std::set<std::string>{"kind", "text"})) << line;
}

TEST_F(Cli, StarIsConfirmedAndShowsInStarred)
{
    const fs::path ini = settings("demo", "tarnbox");
    const std::vector<json> inbox = list(ini);
    // Picks a thread that has no star yet. With one already starred, the check at the end would
    // pass even if the command had done nothing.
    const auto unstarred =
        std::find_if(inbox.begin(), inbox.end(), [](const json& line) { return line.at("starred") == false; });
    ASSERT_NE(unstarred, inbox.end());
    const std::string thread = unstarred->at("threadId");

    const CliRun star = run({"--settings", ini.string(), "star", thread});
    ASSERT_EQ(star.rc, 0) << star.err;
    EXPECT_EQ(star.out, "");
    EXPECT_EQ(star.err, "");

    // Reads the star back through a new listing, so it must have reached the service and not just
    // been reported by the star command.
    const std::vector<json> starred = list(ini, "starred");
    const auto found =
        std::find_if(starred.begin(), starred.end(), [&](const json& line) { return line.at("threadId") == thread; });
    ASSERT_NE(found, starred.end()) << thread << " not in starred";
    EXPECT_EQ(found->at("starred"), true);
}

TEST_F(Cli, ActionsOnSeveralThreadsPrintOneLineEachAndSucceedOnlyWhenAllDo)
{
    const fs::path ini = settings("demo", "tarnbox");
    const std::vector<json> inbox = list(ini);
    // The test uses the rows at index 3 and 4, so five is the least that keeps the indexing in
    // range.
    ASSERT_GE(inbox.size(), 5u);
    const std::string a = inbox[3].at("threadId"), b = inbox[4].at("threadId");
    // Turns the output into pairs of thread id and done flag, in printed order. Comparing the
    // result with a list therefore checks the number of lines, their order and their outcome at
    // once. The message text is not compared, only that the key is there.
    auto actionLines = [](const CliRun& r) {
        std::vector<std::pair<std::string, bool>> out;
        for (const json& line : r.lines()) {
            EXPECT_EQ(keysOf(line), (std::set<std::string>{"kind", "threadId", "done", "message"})) << line;
            out.emplace_back(line.at("threadId"), line.at("done"));
        }
        return out;
    };
    using Lines = std::vector<std::pair<std::string, bool>>;

    // The id that fails stands between two good ones on purpose. The line for b must still say
    // done, so a failure doesn't stop the rest, yet one failed thread is enough to make the exit
    // code 1.
    const CliRun archived = run({"--settings", ini.string(), "archive", a, "ffffffffffffffff", b});
    EXPECT_EQ(archived.rc, 1);
    EXPECT_EQ(actionLines(archived), (Lines{{a, true}, {"ffffffffffffffff", false}, {b, true}}));
    const std::vector<json> after = list(ini);
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const json& l) { return l.at("threadId") == a; }));

    // Gives the case in which all threads succeed, hence exit code 0, and also undoes the
    // archiving for the tests that share this mailbox.
    const CliRun back = run({"--settings", ini.string(), "inbox", a, b});
    EXPECT_EQ(back.rc, 0) << back.err;
    EXPECT_EQ(actionLines(back), (Lines{{a, true}, {b, true}}));

    // The order matters: unlabel takes off the label that the first pass put on, so the thread
    // ends without it. The name has a space and goes in as a single argument.
    for (const char* command : {"label", "unlabel"}) {
        const CliRun labelled = run({"--settings", ini.string(), command, "cli trips", a});
        EXPECT_EQ(labelled.rc, 0) << labelled.err;
        EXPECT_EQ(actionLines(labelled), (Lines{{a, true}}));
    }
    // A label name that is refused is still reported per thread, as a line with done false, and
    // doesn't replace the action lines with a bare error.
    const CliRun refused = run({"--settings", ini.string(), "label", "^x", a});
    EXPECT_EQ(refused.rc, 1);
    EXPECT_EQ(actionLines(refused), (Lines{{a, false}}));
    // Delete forever only from the Trash or Spam.
    EXPECT_EQ(actionLines(run({"--settings", ini.string(), "delete", a})), (Lines{{a, false}}));
}

TEST_F(Cli, SaveWritesTheWholeAttachmentOrNothingAndOriginalPrintsTheSource)
{
    const fs::path ini = settings("demo", "tarnbox");
    std::string thread, message;
    json attachment;
    // Looks for a thread with an attachment by listing all mail and opening the threads flagged as
    // having one. An empty thread id means that none has been found yet. The inner loop has no
    // break, so with several such cards the last one wins, but thread, message and attachment are
    // set together and stay a matching set.
    for (const json& row : list(ini, "all")) {
        if (row.at("hasAttachments") != true)
            continue;
        for (const json& line : run({"--settings", ini.string(), "show", row.at("threadId")}).lines())
            if (line.at("kind") == "card" && !line.at("attachments").empty()) {
                thread = row.at("threadId");
                message = line.at("messageId");
                attachment = line.at("attachments").at(0);
            }
        if (!thread.empty())
            break;
    }
    ASSERT_FALSE(thread.empty());
    const std::string id = attachment.at("id");
    // A folder of its own, so that the file counts below see nothing but what save wrote.
    const TempFolder out{"tarnbox-cli-save"};

    const CliRun saved = run({"--settings", ini.string(), "save", thread, id, (out / "copy.bin").string()});
    ASSERT_EQ(saved.rc, 0) << saved.err;
    EXPECT_GT(fs::file_size(out / "copy.bin"), 0u);
    // A folder takes the attachment's own name.
    ASSERT_EQ(run({"--settings", ini.string(), "save", thread, id, out.path().string()}).rc, 0);
    EXPECT_TRUE(fs::exists(out / attachment.at("name").get<std::string>()));

    // Counts the files after the two good saves. The failing save must leave that number as it is,
    // which also catches a partial file left under some other name than the requested one. A
    // directory_iterator is used up by one pass, so the second count builds a new one.
    const std::size_t files = std::distance(fs::directory_iterator(out), fs::directory_iterator());
    EXPECT_EQ(run({"--settings", ini.string(), "save", thread, "ffffffffffffffff", (out / "none").string()}).rc, 1);
    EXPECT_FALSE(fs::exists(out / "none"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), static_cast<long>(files))
        << "something was left behind";

    const CliRun original = run({"--settings", ini.string(), "original", thread, message});
    ASSERT_EQ(original.rc, 0) << original.err;
    EXPECT_NE(original.out.find("Message-ID: "), std::string::npos);
    // The leading newline ties the match to the start of a line, so the word inside another
    // header's text doesn't count.
    EXPECT_NE(original.out.find("\nSubject: "), std::string::npos);
}

TEST_F(Cli, SendWithAttachmentArrivesAndLeavesNoZip)
{
    const fs::path picture = home / "holiday.jpg";
    WriteFileBytes(picture, std::string(3000, 'x'));
    // The clock value keeps the subject apart from those of other messages, as the lookup below
    // goes by the whole subject. The accented letters are UTF-8 bytes and must come back unchanged
    // from the listing.
    const std::string subject =
        "Pictures \xC3\xA9t\xC3\xA9 " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // The password line first, then the body.
    const CliRun sent = run({"--settings", settings("demo", "").string(), "--password-stdin", "send", "--to",
                             ServiceProcess::otherAddress(), "--subject", subject, "--attach", picture.string()},
                            "tarnbox\nFirst line\nsecond line\n");
    ASSERT_EQ(sent.rc, 0) << sent.err;
    EXPECT_EQ(sent.err, "");
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the packed attachment was left behind";
    // Only the packed copy may go; the user's own file has to survive the sending.
    EXPECT_TRUE(fs::exists(picture));

    const fs::path friendIni = settings(ServiceProcess::kOtherUser, "tarnbox");
    const std::vector<json> inbox = list(friendIni);
    const auto found =
        std::find_if(inbox.begin(), inbox.end(), [&](const json& line) { return line.at("subject") == subject; });
    ASSERT_NE(found, inbox.end()) << "not delivered to " << ServiceProcess::kOtherUser;
    EXPECT_EQ(found->at("hasAttachments"), true);

    const CliRun shown = run({"--settings", friendIni.string(), "show", found->at("threadId")});
    ASSERT_EQ(shown.rc, 0) << shown.err;
    EXPECT_NE(shown.out.find("First line"), std::string::npos) << shown.out;
    // The password was the first line on standard input and the body the rest. The search covers
    // the whole output of show, so the word may not appear in the rows or cards either.
    EXPECT_EQ(shown.out.find("tarnbox"), std::string::npos) << "the password line went into the body";
}

// Each kind of failure must give exit code 1, nothing on standard output and a single line on
// standard error. The prefix tells a refusal by the service from a request that failed, and the
// mentions text is the detail the user needs to act on.
TEST_F(Cli, FailuresExitOneWithOneLineSayingWhy)
{
    struct Case
    {
        const char* name;
        std::string password;
        std::string fault; // http-500 on /gmail
        bool closedMailHost;
        std::string prefix;
        std::string mentions;
    };
    const Case cases[] = {
        {"wrong password", "not-the-password", "", false, "tarnbox-cli: refused: ", "password"},
        {"no password stored", "", "", false, "tarnbox-cli: failed: no user name or password in ", ".ini"},
        {"HTTP 500 from the mail service", "tarnbox", "http-500", false, "tarnbox-cli: failed: ", "HTTP 500"},
        {"mail service unreachable", "tarnbox", "", true, "tarnbox-cli: failed: ", "mail.localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ini =
            settings("demo", c.password,
                     c.closedMailHost ? "mail.localhost:" + std::to_string(tarnbox::testing::ClosedLoopbackPort())
                                      : std::string());
        // The fault is limited to /gmail, so it is the mail request that fails and not the sign-in
        // before it.
        if (!c.fault.empty())
            service->setFault(c.fault, 1, 0, "/gmail");
        const CliRun failed = run({"--settings", ini.string(), "list"});
        // Comes straight after the run and ahead of the checks, because a failing ASSERT leaves
        // the test at once and would leave the fault in place for later tests.
        service->clearFaults();
        EXPECT_EQ(failed.rc, 1);
        EXPECT_EQ(failed.out, "");
        const std::vector<std::string> lines = failed.errLines();
        ASSERT_EQ(lines.size(), 1u) << failed.err;
        EXPECT_TRUE(lines[0].starts_with(c.prefix)) << lines[0];
        EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
        if (!c.password.empty()) {
            // The search starts at offset 11, behind the program's name, since that name itself
            // contains the password tarnbox and would match at offset 0. An empty password is
            // skipped because an empty string can be found in a line whatever it says.
            EXPECT_EQ(lines[0].find(c.password, std::strlen("tarnbox-cli")), std::string::npos) << "password printed";
        }
    }
}

TEST_F(Cli, RefusedSignInPostsNoAction)
{
    const fs::path ini = settings("demo", "not-the-password");
    // Notes how long the log is now. Earlier tests share the service and have posted actions of
    // their own, so only the text added after this point counts.
    const std::size_t logged = ReadFileBytes(service->logPath()).size();
    for (int i = 0; i < 4; ++i) { // a race: one run alone would let an early action pass now and then
        const CliRun star = run({"--settings", ini.string(), "star", "0123456789abcdef"});
        EXPECT_EQ(star.rc, 1) << star.err;
    }
    const std::string log = ReadFileBytes(service->logPath()).substr(logged);
    EXPECT_EQ(log.find("POST /gmail"), std::string::npos) << log;
}

TEST_F(Cli, UsageErrorsExitTwoBeforeAnySignIn)
{
    // This file is never created. The exit code has to come from the arguments alone, before
    // settings or a sign-in play a part.
    const std::string ini = (home / "absent.ini").string();
    // The rows cover a missing command, unknown commands, folders and options, missing and surplus
    // operands, an option without its value, and options given twice.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--settings", ini},
        {"--settings", ini, "fetch"},
        {"--settings", ini, "list", "junk"},
        {"--settings", ini, "list", "inbox", "spam"},
        {"--settings", ini, "show"},
        {"--settings", ini, "star", "a", "b"},
        {"--settings", ini, "send", "--subject", "hi"},
        {"--settings", ini, "send", "--to", "friend"},
        {"--settings", ini, "send", "--to", "friend", "--subject"},
        {"--verbose", "signin"},
        {"--settings", ini, "--settings", ini, "signin"},
        {"--password-stdin", "--password-stdin", "--settings", ini, "signin"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CliRun usage = run(args);
        EXPECT_EQ(usage.rc, 2);
        EXPECT_EQ(usage.out, "");
        EXPECT_NE(usage.err.find("usage: tarnbox-cli"), std::string::npos) << usage.err;
    }

    // Help that was asked for goes to standard output with exit code 0, while the same usage text
    // after a mistake goes to standard error with exit code 2.
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.rc, 0);
    EXPECT_TRUE(help.out.starts_with("usage: tarnbox-cli")) << help.out;
    EXPECT_EQ(help.err, "");
}

} // namespace
