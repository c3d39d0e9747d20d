// Faults on request, and data that survives a restart.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarnbox::testing;

namespace {

// Each test starts its own service process, so faults and mail from one can't reach another.
// service must stay declared before demo, which signs in to it while being constructed.
class Faults : public ::testing::Test
{
protected:
    static ServiceProcess::Options options()
    {
        ServiceProcess::Options o;
        o.demoThreads = 30;
        return o;
    }
    ServiceProcess service{options()};
    Mailbox demo{service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword};
};

TEST_F(Faults, EachFaultSpoilsTheAnswersItIsSetFor)
{
    // The undisturbed answer serves as the yardstick: the dropped body must be shorter, and the
    // last inbox page must equal it exactly.
    const HttpResult normal = demo.listPage("inbox");
    ASSERT_EQ(normal.status, 200);

    service.setFault("http-500", 1, 0, "/gmail");
    EXPECT_EQ(demo.listPage("inbox").status, 500);
    EXPECT_EQ(demo.listPage("inbox").status, 200); // count 1: used up

    service.setFault("bad-utf8", 1);
    const HttpResult bad = demo.listPage("inbox");
    EXPECT_EQ(bad.status, 200);
    EXPECT_FALSE(cleanUtf8(bad.body));

    service.setFault("drop-body", 1);
    const HttpResult dropped = demo.listPage("inbox");
    // Status 0 with an error text is how the client reports an answer that broke off, even if part
    // of the body arrived.
    EXPECT_EQ(dropped.status, 0);
    EXPECT_FALSE(dropped.error.empty());
    EXPECT_LT(dropped.body.size(), normal.body.size());

    service.setFault("short-pack", 1);
    const auto packs = packsOf(readPacks(demo.listPage("inbox").body), "t");
    ASSERT_FALSE(packs.empty());
    // A whole row has 12 elements and the tokenizer drops the last, so fewer than 11 means the row
    // was cut short.
    EXPECT_LT(packs[0].entries[0].size(), 11u);

    service.setFault("huge-list", 1, 2500);
    std::size_t rows = 0;
    // The rows may be spread over several packs, so they are summed.
    for (const ReadPack& p : packsOf(readPacks(demo.listPage("inbox").body), "t")) {
        rows += p.entries.size();
    }
    EXPECT_EQ(rows, 2500u);

    service.setFault("slow", 1, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(demo.listPage("inbox").status, 200);
    // Only the lower bound is checked, since a busy machine may take longer. The steady clock is
    // not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // A slow history page beside a slow answer elsewhere.
    service.setFault("slow", 1, 300, "/gmailomatic.php");
    // Both faults are set before either page is fetched, so each has to wait for its own page and
    // not be used up by the other's request.
    service.setFault("slow-history", 1, 300);
    for (const char* page : {"/gmailomatic.php", "/history.htm"}) {
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(TestHttp().get("http://" + service.siteHost() + page).status, 200) << page;
        EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(300)) << page;
    }

    // Path-limited and cleared faults leave other answers alone.
    service.setFault("http-500", 0, 0, "/history.htm");
    EXPECT_EQ(demo.listPage("inbox").body, normal.body);
    service.clearFaults();
    EXPECT_EQ(TestHttp().get("http://" + service.siteHost() + "/history.htm").status, 200);
}

// end-session ends the session a request brings, for good, as a restart of the 2004 service or a
// day's expiry did: the page is the sign-in box, and only a new sign-in lists again.
TEST_F(Faults, EndSessionEndsTheSessionOfTheRequest)
{
    Mailbox other(service, ServiceProcess::kOtherUser, ServiceProcess::kOtherPassword);
    service.setFault("end-session", 1, 0, "/gmail");
    EXPECT_EQ(demo.listPage("inbox").status, 302);
    EXPECT_EQ(demo.listPage("inbox").status, 302) << "ended, not spoilt once";
    EXPECT_EQ(other.listPage("inbox").status, 200) << "another session lives on";
    EXPECT_EQ(Mailbox(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword).listPage("inbox").status, 200);
}

TEST_F(Faults, ControlPageExistsOnlyWhenEnabled)
{
    ServiceProcess::Options o = options();
    o.enableFaults = false;
    o.initDemo = false;
    // A second process with the control page off: setting a fault there must throw, while the
    // enabled service throws only for the unknown name.
    ServiceProcess plain(o);
    EXPECT_THROW(plain.setFault("http-500"), std::runtime_error);
    EXPECT_THROW(service.setFault("no-such-fault"), std::runtime_error);
}

// What a test does to the stored mail behind its client's back, through /_admin.
TEST_F(Faults, TheAdminPageChangesTheStoredMailBehindTheClient)
{
    const auto inInbox = [&](const std::string& id) {
        for (const auto& thread : demo.threads("inbox"))
            if (thread.items[0].text == id)
                return true;
        return false;
    };
    const std::string id = demo.threads("inbox").front().items[0].text;
    ASSERT_EQ(demo.act("rc_^i", id, demo.login().token).status, 200); // archived
    ASSERT_FALSE(inInbox(id));
    service.toInbox(id);
    EXPECT_TRUE(inInbox(id));

    // What it stored, read back: a thread's labels, a message with its subject.
    ASSERT_EQ(demo.act("ac_trips", id, demo.login().token).status, 200);
    EXPECT_NE(service.stored("do=labels&thread=" + id).find("trips\n"), std::string::npos);
    ASSERT_EQ(demo.send("friend", "Read back", "stored text").status, 200);
    const std::string sent = service.stored("do=messages&subject=Read+back&sent=1");
    EXPECT_EQ(sent.rfind("message\nbody ", 0), 0u) << sent;
    EXPECT_NE(sent.find("stored text"), std::string::npos) << sent;
    EXPECT_EQ(service.stored("do=messages&subject=Never+sent&sent=1"), "");
    EXPECT_THROW(service.stored("do=attachment&id=no-such-attachment"), std::runtime_error);
    EXPECT_THROW(service.stored("do=labels&thread=no-such-thread"), std::runtime_error);

    service.forgetThread(id);
    EXPECT_FALSE(inInbox(id));
    EXPECT_THROW(service.forgetThread(id), std::runtime_error); // known no more
    EXPECT_THROW(service.toInbox(id), std::runtime_error);
    EXPECT_THROW(service.toInbox(demo.threads("inbox").front().items[0].text, "nobody"), std::runtime_error);
    EXPECT_THROW(service.addAttachment("no-such-attachment", "second.txt", "x"), std::runtime_error);

    // Every session ends: the next listing is the sign-in box, not an empty folder.
    service.endSessions();
    EXPECT_THROW(demo.listing("inbox"), std::runtime_error);
    Mailbox again(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    EXPECT_FALSE(again.threads("inbox").empty());

    ServiceProcess::Options o = options();
    o.enableFaults = false;
    o.initDemo = false;
    ServiceProcess plain(o);
    EXPECT_THROW(plain.endSessions(), std::runtime_error);
}

TEST_F(Faults, DataIsKeptAcrossARestart)
{
    // The send and the move to Trash give the restart changes to preserve beyond the initial demo
    // mail.
    ASSERT_EQ(demo.send("friend", "Survives restart", "kept").status, 200);
    const auto inbox = demo.threads("inbox");
    ASSERT_FALSE(inbox.empty());
    const std::string trashed = inbox.front().items[0].text;
    ASSERT_EQ(demo.act("tr", trashed, demo.login().token).status, 200);
    const auto before = demo.snapshot();

    // The existing mailbox stays usable because it asks the service for its host anew with each
    // request.
    service.restart();
    // Sessions live in the database too: the old one still works, and a new sign-in sees the same.
    EXPECT_EQ(demo.snapshot(), before);
    Mailbox again(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    EXPECT_EQ(again.snapshot(), before);
    Mailbox other(service, ServiceProcess::kOtherUser, ServiceProcess::kOtherPassword);
    const auto theirs = other.threads("inbox");
    EXPECT_NE(Mailbox::findBySubject(theirs, "Survives restart"), nullptr);
}

} // namespace
