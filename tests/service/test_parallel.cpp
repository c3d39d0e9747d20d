// Sixteen clients at once, each listing, acting and sending in a loop: no error, nothing lost.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

using namespace tarnbox::testing;

namespace {

constexpr int kClients = 16;
constexpr int kRounds = 6;

TEST(Parallel, SixteenClientsListActAndSendWithoutLoss)
{
    ServiceProcess::Options options;
    options.demoThreads = 120;
    ServiceProcess service(options);
    ASSERT_EQ(service.runTool({"set", "page-size", "1000"}), 0);

    std::mutex mutex;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        failures.push_back(what);
    };
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            try {
                const bool fromDemo = c % 2 == 0;
                Mailbox box(service, fromDemo ? ServiceProcess::kDemoUser : ServiceProcess::kOtherUser,
                            ServiceProcess::kDemoPassword);
                const std::string to = fromDemo ? ServiceProcess::otherAddress() : ServiceProcess::kDemoUser;
                for (int r = 0; r < kRounds; ++r) {
                    const auto inbox = box.threads("inbox");
                    if (inbox.empty()) {
                        fail("empty inbox");
                        continue;
                    }
                    const std::string& id = inbox[static_cast<std::size_t>(c * kRounds + r) % inbox.size()].items[0].text;
                    const char* codes[] = {"st", "rd", "ur", "xst"};
                    const HttpResult acted = box.act(codes[r % 4], id, box.login().token);
                    if (acted.status != 200) {
                        fail("action " + std::to_string(acted.status) + acted.error);
                    }
                    const std::string subject = "zqpar c" + std::to_string(c) + " r" + std::to_string(r);
                    const HttpResult sent = box.send(to, subject, "round " + std::to_string(r));
                    if (sent.status != 200) {
                        fail("send " + std::to_string(sent.status) + sent.error);
                    }
                }
            } catch (const std::exception& e) {
                fail(e.what());
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();

    for (const char* user : {ServiceProcess::kDemoUser, ServiceProcess::kOtherUser}) {
        Mailbox box(service, user, ServiceProcess::kDemoPassword);
        std::set<std::string> subjects;
        for (const Literal& t : box.threads("query&q=zqpar")) {
            subjects.insert(t.items[6].text);
        }
        // Each account received one message per round from each of the other side's clients
        // and keeps a sent copy of its own.
        EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kClients * kRounds)) << user;
    }
    std::ifstream err(service.folder() + "/service.err");
    const std::string errors((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(errors.find("locked"), std::string::npos) << errors;
}

} // namespace
