// A send's compose id is taken once per account: a second post of it delivers nothing and gets
// the first answer, and a client can ask whether it was taken. The 2004 page's counter ("1")
// names nothing and delivers every time.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace tarnbox::testing;

namespace {

std::unique_ptr<ServiceProcess> service;
std::unique_ptr<Mailbox> demo;
std::unique_ptr<Mailbox> other;

class ComposeIds : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 5;
        service = std::make_unique<ServiceProcess>(options);
        demo = std::make_unique<Mailbox>(*service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
        other = std::make_unique<Mailbox>(*service, ServiceProcess::kOtherUser, ServiceProcess::kOtherPassword);
    }
    static void TearDownTestSuite()
    {
        demo.reset();
        other.reset();
        service.reset();
    }
    void TearDown() override { service->clearFaults(); }
};

HttpResult sendWithId(const Mailbox& box, const std::string& cmid, const std::string& subject,
                      const std::string& body = "See you at noon.")
{
    const std::vector<FormPart> parts = {
        {"view", "sm", "", ""},           {"msgbody", body, "", ""}, {"to", "friend", "", ""},
        {"subject", subject, "", ""},     {"cc", "", "", ""},        {"cmid", cmid, "", ""},
        {"at", box.login().token, "", ""}};
    return box.http().multipart(box.url(""), parts, box.login().cookie);
}

HttpResult ask(const Mailbox& box, const std::string& cmid)
{
    return box.http().get(box.url("?view=sr&cmid=" + cmid), box.login().cookie);
}

// The "sr" pack's elements after its name: cmid, success, message, thread.
std::vector<std::string> srOf(const HttpResult& page)
{
    const auto packs = packsOf(readPacks(page.body), "sr");
    if (packs.size() != 1) {
        return {};
    }
    std::vector<std::string> out;
    const Literal pack = parsePack(packs[0]);
    for (std::size_t i = 1; i < pack.items.size(); ++i) {
        out.push_back(pack.items[i].text);
    }
    return out;
}

// Copies of the subject in friend's mail, counted in the service's own database.
std::size_t delivered(const std::string& subject)
{
    const std::string stored = service->stored("do=messages&sent=0&user=friend&subject=" + subject);
    std::size_t count = 0;
    for (std::size_t at = stored.find("message\n"); at != std::string::npos; at = stored.find("message\n", at + 1)) {
        if (at == 0 || stored[at - 1] == '\n') {
            ++count;
        }
    }
    return count;
}

TEST_F(ComposeIds, TakenIdDeliversOnceAndAnswersAsTheFirstTime)
{
    const std::string id = "4f1c0a9e7b2d4c3a8e6f1b0d9c8a7e6f";
    const HttpResult before = ask(*demo, id);
    EXPECT_EQ(before.status, 404);
    EXPECT_EQ(srOf(before),
              (std::vector<std::string>{id, "0", "No message with this compose id has reached the service.", ""}));

    const HttpResult first = sendWithId(*demo, id, "Lunch-on-Friday");
    ASSERT_EQ(first.status, 200) << first.body;
    const auto answer = srOf(first);
    ASSERT_EQ(answer.size(), 4u);
    EXPECT_EQ(answer[0], id);
    EXPECT_EQ(answer[1], "1");
    EXPECT_FALSE(answer[3].empty());

    // Posted again (a client that lost the answer), even with another body: the first answer, no mail.
    const HttpResult again = sendWithId(*demo, id, "Lunch-on-Friday", "Another body");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(srOf(again), answer);
    EXPECT_EQ(delivered("Lunch-on-Friday"), 1u);
    EXPECT_EQ(service->stored("do=messages&sent=1&subject=Lunch-on-Friday").find("Another body"), std::string::npos);

    const HttpResult asked = ask(*demo, id);
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(srOf(asked), answer);

    // Ids are the account's own: another account's same id is not taken, and delivers.
    EXPECT_EQ(ask(*other, id).status, 404);
    const std::vector<FormPart> toDemo = {{"view", "sm", "", ""},
                                          {"msgbody", "x", "", ""},
                                          {"to", "demo", "", ""},
                                          {"subject", "Same-id-elsewhere", "", ""},
                                          {"cc", "", "", ""},
                                          {"cmid", id, "", ""},
                                          {"at", other->login().token, "", ""}};
    EXPECT_EQ(other->http().multipart(other->url(""), toDemo, other->login().cookie).status, 200);
    EXPECT_EQ(ask(*other, id).status, 200);
}

// The 2004 page's counter keeps today's behaviour; an id that is neither is refused, nothing sent.
TEST_F(ComposeIds, CounterDeliversEveryTimeAndBadIdsAreRefused)
{
    EXPECT_EQ(sendWithId(*demo, "1", "Counter-send").status, 200);
    EXPECT_EQ(sendWithId(*demo, "1", "Counter-send").status, 200);
    EXPECT_EQ(sendWithId(*demo, "", "Counter-send").status, 200);
    EXPECT_EQ(delivered("Counter-send"), 3u);
    EXPECT_EQ(srOf(sendWithId(*demo, "7", "Counter-echo"))[0], "7");

    for (const std::string bad : {"short-id", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0",
                                  "0123456789abcdef\"0123", "0123456789abcdef%200123"}) {
        const HttpResult refused = sendWithId(*demo, bad, "Bad-id-send");
        EXPECT_EQ(refused.status, 400) << bad;
        const auto sr = srOf(refused);
        ASSERT_EQ(sr.size(), 4u) << bad;
        EXPECT_EQ(sr[1], "0");
        EXPECT_NE(sr[2].find("Nothing has been sent."), std::string::npos) << sr[2];
    }
    EXPECT_EQ(delivered("Bad-id-send"), 0u);
    EXPECT_EQ(ask(*demo, "1").status, 400); // a counter names no message to ask about

    // A refused send takes no id: once it can be delivered, it is.
    const std::string id = "refused-then-sent-0001";
    const std::vector<FormPart> nobody = {{"view", "sm", "", ""},
                                          {"msgbody", "x", "", ""},
                                          {"to", "", "", ""},
                                          {"subject", "Refused-first", "", ""},
                                          {"cc", "", "", ""},
                                          {"cmid", id, "", ""},
                                          {"at", demo->login().token, "", ""}};
    EXPECT_EQ(demo->http().multipart(demo->url(""), nobody, demo->login().cookie).status, 400);
    EXPECT_EQ(ask(*demo, id).status, 404);
    EXPECT_EQ(sendWithId(*demo, id, "Refused-first").status, 200);
    EXPECT_EQ(delivered("Refused-first"), 1u);

    // Asking needs the session, as sending does.
    const HttpResult signedOut = demo->http().get(demo->url("?view=sr&cmid=" + id));
    EXPECT_EQ(signedOut.status, 401);
    EXPECT_EQ(srOf(signedOut).at(1), "0");
}

// Posts of one id that arrive together (a client's retry beside its first try) deliver one message:
// the id is looked up inside the delivery's write transaction.
TEST_F(ComposeIds, PostsOfOneIdAtOnceDeliverOnce)
{
    const std::string id = "same-id-at-once-000000000000001";
    std::vector<std::thread> posts;
    std::vector<long> statuses(8, 0);
    std::latch start(static_cast<std::ptrdiff_t>(statuses.size()));
    for (std::size_t i = 0; i < statuses.size(); ++i)
        posts.emplace_back([&, i] {
            start.arrive_and_wait();
            statuses[i] = sendWithId(*demo, id, "At-once").status;
        });
    for (std::thread& t : posts)
        t.join();
    for (long status : statuses)
        EXPECT_EQ(status, 200);
    EXPECT_EQ(delivered("At-once"), 1u);
}

// The fault a client's "never twice" is tested with: the message is delivered, the answer lost.
TEST_F(ComposeIds, CutAfterSendDeliversAndLosesTheAnswer)
{
    const std::string id = "cut-after-send-00000000000000001";
    service->setFault("cut-after-send", 1);
    const HttpResult cut = sendWithId(*demo, id, "Cut-after-send");
    EXPECT_FALSE(cut.error.empty()) << cut.status << " " << cut.body;
    EXPECT_TRUE(srOf(cut).empty());
    EXPECT_EQ(service->faults(), "none\n");
    EXPECT_EQ(delivered("Cut-after-send"), 1u);

    const HttpResult asked = ask(*demo, id);
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(srOf(asked).at(1), "1");
    EXPECT_EQ(sendWithId(*demo, id, "Cut-after-send").status, 200);
    EXPECT_EQ(delivered("Cut-after-send"), 1u);
}

} // namespace
