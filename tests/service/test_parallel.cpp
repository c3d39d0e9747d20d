// Sixteen clients at once, each listing, acting and sending in a loop: no error, nothing lost.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tarnbox::testing;

namespace {

constexpr int kClients = 16;
constexpr int kRounds = 6;

// What the client threads report went wrong, gathered under a lock and read once they are joined.
struct Failures
{
    std::mutex mutex;
    std::vector<std::string> list;

    void add(const std::string& what)
    {
        std::lock_guard lock(mutex);
        list.push_back(what);
    }
};

TEST(Parallel, SixteenClientsListActAndSendWithoutLoss)
{
    ServiceProcess::Options options;
    options.demoThreads = 120;
    ServiceProcess service(options);
    ASSERT_EQ(service.runTool({"set", "page-size", "1000"}), 0);

    Failures failures;
    auto fail = [&failures](const std::string& what) { failures.add(what); };
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            try {
                const bool fromDemo = c % 2 == 0;
                Mailbox box(service, fromDemo ? ServiceProcess::kDemoUser : ServiceProcess::kOtherUser,
                            ServiceProcess::kDemoPassword);
                const std::string to = fromDemo ? ServiceProcess::otherAddress() : ServiceProcess::kDemoUser;
                for (int r = 0; r < kRounds; ++r) {
                    const auto [total, inbox] = box.listing("inbox");
                    if (inbox.empty()) {
                        fail("empty inbox");
                        continue;
                    }
                    // The page covers the whole folder, so its rows and its count come from one state.
                    if (static_cast<std::int64_t>(inbox.size()) != total) {
                        fail("inbox lists " + std::to_string(inbox.size()) + " threads of " + std::to_string(total));
                    }
                    const std::string& id =
                        inbox[static_cast<std::size_t>(c * kRounds + r) % inbox.size()].items[0].text;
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
    EXPECT_TRUE(failures.list.empty()) << failures.list.size() << " failures, first: " << failures.list.front();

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

// Readers list a folder while mail keeps arriving in it: each page is whole and agrees with
// its own count, however the writes fall between the queries behind it.
TEST(Parallel, ListingsStayWholeWhileMailArrives)
{
    ServiceProcess::Options options;
    options.demoThreads = 60;
    ServiceProcess service(options);
    ASSERT_EQ(service.runTool({"set", "page-size", "1000"}), 0);

    constexpr int kReaders = 4;
    constexpr int kListings = 100;
    constexpr int kMaxSendsPerWriter = 400; // keeps the inbox within one page however fast the writers are
    std::atomic<int> readersLeft = kReaders;
    std::atomic<int> delivered = 0;
    Failures failures;
    auto fail = [&failures](const std::string& what) { failures.add(what); };
    std::vector<std::thread> clients;
    for (int w = 0; w < 2; ++w) {
        clients.emplace_back([&, w] {
            try {
                Mailbox box(service, ServiceProcess::kOtherUser, ServiceProcess::kDemoPassword);
                for (int n = 0; readersLeft > 0 && n < kMaxSendsPerWriter; ++n) {
                    const HttpResult sent = box.send(ServiceProcess::kDemoUser,
                                                     "zqarr w" + std::to_string(w) + " n" + std::to_string(n), "x");
                    if (sent.status != 200) {
                        fail("send " + std::to_string(sent.status) + sent.error);
                        return;
                    }
                    ++delivered;
                }
            } catch (const std::exception& e) {
                fail(e.what());
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        clients.emplace_back([&] {
            try {
                Mailbox box(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
                for (int i = 0; i < kListings; ++i) {
                    const auto [total, threads] = box.listing("inbox");
                    if (threads.empty() || static_cast<std::int64_t>(threads.size()) != total) {
                        fail("inbox lists " + std::to_string(threads.size()) + " threads of " + std::to_string(total));
                    }
                }
            } catch (const std::exception& e) {
                fail(e.what());
            }
            --readersLeft;
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_TRUE(failures.list.empty()) << failures.list.size() << " failures, first: " << failures.list.front();
    EXPECT_GT(delivered.load(), 0);

    Mailbox box(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    int arrived = 0;
    for (const Literal& t : box.threads("query&q=zqarr")) {
        arrived += t.items[6].text.find("zqarr") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(arrived, delivered.load());
}

// Connections that arrive faster than the service accepts them wait in its queue: with the short
// queue httplib sets, the kernel dropped the seventh one at once, and each such client lost a second
// to the retry. The service is paused so that it accepts none while they arrive.
TEST(Parallel, ConnectionsArrivingAtOnceWaitInTheQueue)
{
    ServiceProcess service;
    constexpr int kConnections = 64;
    for (const int port : {service.httpsPort(), service.httpPort()}) {
        ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<pollfd> sockets;
        for (int i = 0; i < kConnections; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            sockets.push_back(pollfd{fd, POLLOUT, 0});
        }
        // On loopback a queued connection is made at once; a dropped one would wait for the retry.
        int connected = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (connected < kConnections && std::chrono::steady_clock::now() < deadline) {
            poll(sockets.data(), sockets.size(), 100);
            connected = 0;
            for (const pollfd& p : sockets) {
                int error = -1;
                socklen_t size = sizeof error;
                const bool made = (p.revents & POLLOUT) && getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0;
                connected += made && error == 0 ? 1 : 0;
            }
        }
        for (const pollfd& p : sockets) {
            close(p.fd);
        }
        ASSERT_EQ(kill(service.pid(), SIGCONT), 0);
        EXPECT_EQ(connected, kConnections) << "port " << port;
    }
    Mailbox box(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    EXPECT_FALSE(box.listing("inbox").threads.empty());
}

// A second service asked for a port in use must say so and end, not share the port and answer
// a share of the requests from its own database.
TEST(Parallel, ASecondServiceOnAPortInUseRefusesToStart)
{
    ServiceProcess service;
    for (const auto& [https, http] : {std::pair{service.httpsPort(), 0}, std::pair{0, service.httpPort()}}) {
        std::string output;
        const int rc = service.runTool({"serve", "--cert", service.certDir() + "/server.pem", "--key",
                                        service.certDir() + "/server.key", "--https-port", std::to_string(https),
                                        "--http-port", std::to_string(http), "--stop-on-stdin-eof"},
                                       &output);
        EXPECT_NE(rc, 0) << output;
        EXPECT_NE(output.find("cannot listen"), std::string::npos) << output;
    }
    // And a restart on the same ports still finds them free.
    service.restart();
    Mailbox box(service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    EXPECT_FALSE(box.listing("inbox").threads.empty());
}

} // namespace
