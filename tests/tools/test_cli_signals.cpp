// An interrupt while a send or a thread action is on its way: the answer is the only way to know
// whether the mail changed, so the first signal waits for it and a second one ends saying so.

#include "CliFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace {

using tarnbox::testing::CliFixture;
using tarnbox::testing::CliRun;
using tarnbox::testing::ServiceProcess;

// One service with default options serves the whole suite, so sessions and messages from earlier
// tests are still in its database.
class CliSignals : public CliFixture
{
protected:
    static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(ServiceProcess::Options{}); }
};

// One number from the service's database, as the service holds it this moment.
long long Count(const std::string& db, const std::string& sql, const std::string& value)
{
    // Each call opens a connection of its own, read-only, so the service's data cannot be changed
    // from here.
    sqlite3* handle = nullptr;
    sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    // The service may be writing at this moment; a locked database is retried for up to five
    // seconds instead of failing the query.
    sqlite3_busy_timeout(handle, 5000);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(handle, sql.c_str(), -1, &q, nullptr);
    sqlite3_bind_text(q, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    // -1 means that no row came back, for instance because the lock outlasted the timeout. It is
    // below any real count, so WaitFor just tries again.
    const long long n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(q);
    sqlite3_close(handle);
    return n;
}

// Waits until the service has done what was asked (its answer held back by the slow fault).
bool WaitFor(const std::string& db, const std::string& sql, const std::string& value, long long above = 0)
{
    // 600 tries 50 ms apart give about 30 seconds, plus the time the queries take.
    for (int i = 0; i < 600; ++i) {
        if (Count(db, sql, value) > above)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Counts copies in the account named friend, so a message shows up here once it has been
// delivered.
const char* const kSentSql =
    "SELECT count(*) FROM messages m JOIN threads t ON t.id=m.thread_id JOIN accounts a ON a.id=t.account_id "
    "WHERE a.name='friend' AND m.subject=?1";
const char* const kStarredSql =
    "SELECT count(*) FROM messages m JOIN threads t ON t.id=m.thread_id WHERE t.public_id=?1 AND m.starred=1";
// Counts every session. The condition holds for any text bound and is there because Count always
// binds one value.
const char* const kSignInsSql = "SELECT count(*) FROM login_sessions WHERE ?1=?1";

// The signal has to fall between the service storing the message and its answer arriving. The slow
// fault widens that gap and the database shows when it has opened.
TEST_F(CliSignals, AnInterruptDuringASendWaitsForItsAnswerAndASecondOneStopsWithoutKnowing)
{
    struct Case
    {
        const char* name;
        int signal;
        bool twice;
        int rc;
        std::string lastLine;
    };
    const Case cases[] = {
        {"SIGINT once", SIGINT, false, 0, ""},
        {"SIGTERM once", SIGTERM, false, 0, ""},
        {"SIGINT twice", SIGINT, true, 1, "tarnbox-cli: the message may have been sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A subject of its own for each case, such as "Interrupted SIGTERM once", keeps the counts
        // apart in the shared database.
        const std::string subject = std::string("Interrupted ") + c.name;
        service->setFault("slow", 0, 1500, "/gmail");
        const pid_t pid = start({"--settings", settings("demo", "tarnbox").string(), "send", "--to",
                                 ServiceProcess::otherAddress(), "--subject", subject},
                                "body\n");
        ASSERT_TRUE(WaitFor(service->dbPath(), kSentSql, subject)) << "the send never reached the service";
        ::kill(pid, c.signal);
        if (c.twice) {
            // Two pending signals of the same number merge into one, so the program gets time to
            // take the first before the second is sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(pid, c.signal);
        }
        const CliRun sent = finish(pid);
        service->clearFaults();
        EXPECT_EQ(sent.rc, c.rc) << sent.err;
        const auto lines = sent.errLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  "tarnbox-cli: waiting for the send to finish; interrupt again to stop without knowing");
        if (c.twice)
            EXPECT_EQ(lines.back(), c.lastLine);
        else
            EXPECT_EQ(lines.size(), 1u) << sent.err; // no "interrupted": the send was confirmed
        // Also one after two interrupts: the message did go out, and only the program's knowledge
        // of it was given up.
        EXPECT_EQ(Count(service->dbPath(), kSentSql, subject), 1);
    }
}

TEST_F(CliSignals, AnInterruptDuringAThreadActionWaitsForItsConfirmation)
{
    const auto inbox = list(settings("demo", "tarnbox"));
    // The thread must start with no star, or WaitFor would be satisfied before the action had
    // reached the service.
    const auto unstarred = std::find_if(inbox.begin(), inbox.end(), [](const auto& l) { return !l.at("starred"); });
    ASSERT_NE(unstarred, inbox.end());
    const std::string thread = unstarred->at("threadId");

    service->setFault("slow", 0, 1500, "/gmail");
    const pid_t pid = start({"--settings", settings("demo", "tarnbox").string(), "star", thread});
    ASSERT_TRUE(WaitFor(service->dbPath(), kStarredSql, thread)) << "the action never reached the service";
    ::kill(pid, SIGTERM);
    const CliRun starred = finish(pid);
    EXPECT_EQ(starred.rc, 0) << starred.err;
    EXPECT_EQ(starred.err, "tarnbox-cli: waiting for the action to finish; interrupt again to stop without knowing\n");
}

TEST_F(CliSignals, AnInterruptBeforeAnythingIsSentStopsAtOnce)
{
    // Earlier tests have signed in as well, so the wait below is for one session more than this.
    const long long signIns = Count(service->dbPath(), kSignInsSql, "");
    // This path covers the sign-in too, which keeps the program there when the signal comes,
    // before it has sent anything.
    service->setFault("slow", 0, 1500, "/");
    const pid_t pid = start({"--settings", settings("demo", "tarnbox").string(), "send", "--to",
                             ServiceProcess::otherAddress(), "--subject", "never sent"},
                            "body\n");
    ASSERT_TRUE(WaitFor(service->dbPath(), kSignInsSql, "", signIns)) << "the sign-in never reached the service";
    ::kill(pid, SIGINT);
    const CliRun stopped = finish(pid);
    // 128 plus the signal number, 130 for SIGINT, is the status shells report for a command ended
    // by a signal.
    EXPECT_EQ(stopped.rc, 128 + SIGINT) << stopped.err;
    EXPECT_EQ(stopped.err, "tarnbox-cli: interrupted\n");
    EXPECT_EQ(Count(service->dbPath(), kSentSql, "never sent"), 0);
}

} // namespace
