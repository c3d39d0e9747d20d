// What the database file gives away: nobody but its owner may read it, and a copy of it holds
// no session id, action token, account cookie or code that a client could present.
#include "service/Db.h"
#include "tests/service/Mailbox.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnbox::testing;
using tarnbox::service::Connection;
using tarnbox::service::Query;

namespace {

class StoredSecrets : public ::testing::Test
{
protected:
    static ServiceProcess::Options options()
    {
        ::umask(022); // the usual umask, under which files came out readable by everyone
        ServiceProcess::Options o;
        o.demoThreads = 5;
        return o;
    }

    std::string fileBytes() const { return ReadFileBytes(service.dbPath()) + ReadFileBytes(service.dbPath() + "-wal"); }

    ServiceProcess service{options()};
};

TEST_F(StoredSecrets, DatabaseAndItsSideFilesAreUserOnly)
{
    Mailbox demo(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    ASSERT_EQ(demo.listPage("inbox").status, 200);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st
        {
        };
        ASSERT_EQ(::stat((service.dbPath() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
}

TEST_F(StoredSecrets, FileHoldsNothingThatSignsIn)
{
    TestHttp http(service.caBundle());
    const std::string mail = "https://" + service.mailHost() + "/gmail";
    const MailLogin login = signInDirect(http, service.accountHost(), service.mailHost(), ServiceProcess::kDemoUser,
                                         ServiceProcess::kDemoPassword);
    const std::string sid = login.cookie.substr(4, login.cookie.find(';') - 4);
    ASSERT_EQ(sid.size(), 32u);
    const std::string bytes = fileBytes();
    EXPECT_EQ(bytes.find(sid), std::string::npos);
    EXPECT_EQ(bytes.find(login.token), std::string::npos);

    // What the file does hold, presented as a session, is no session.
    std::vector<std::string> stored;
    {
        Connection conn(service.dbPath());
        Query q(conn, "SELECT sid_hash FROM mail_sessions");
        while (q.next()) {
            stored.push_back(q.text(0));
        }
    }
    ASSERT_FALSE(stored.empty());
    for (const std::string& value : stored) {
        for (const std::string& candidate : {value, value.substr(0, 32)}) {
            EXPECT_EQ(http.get(mail + "?search=inbox&view=tl&start=0", "SID=" + candidate + ";TZ=0").status, 302);
        }
    }
    // The session itself still works, actions included.
    EXPECT_EQ(http.get(mail + "?search=inbox&view=tl&start=0", login.cookie).status, 200);
}

// A database made before the hashes kept its sessions in the clear: they end, the rest stays.
TEST_F(StoredSecrets, OlderDatabaseLosesItsClearSessionsAndKeepsItsMail)
{
    const std::string oldSid = "5e55104d5e55104d5e55104d5e55104d";
    service.stop();
    {
        Connection conn(service.dbPath());
        conn.exec("DROP TABLE mail_sessions; CREATE TABLE mail_sessions(sid TEXT PRIMARY KEY, account_id INTEGER "
                  "NOT NULL, action_token TEXT NOT NULL, expires INTEGER NOT NULL)");
        Query(conn, "INSERT INTO mail_sessions VALUES(?1, (SELECT id FROM accounts WHERE name='demo'), ?2, ?3)")
            .with(oldSid, "a0ea70ca0ea70ca0ea70ca0ea70ca0ea", std::int64_t{4102444800})
            .run();
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ASSERT_NE(fileBytes().find(oldSid), std::string::npos);
    service.restart();

    EXPECT_EQ(fileBytes().find(oldSid), std::string::npos);
    TestHttp http(service.caBundle());
    EXPECT_EQ(
        http.get("https://" + service.mailHost() + "/gmail?search=inbox&view=tl&start=0", "SID=" + oldSid + ";TZ=0")
            .status,
        302);
    Mailbox demo(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    EXPECT_FALSE(demo.listing("all").threads.empty());
}

} // namespace
