// The service under abusive clients: bodies that never end, and connections that trickle or
// say nothing, cannot take its memory or stop it from answering everyone else.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarnbox::testing;

namespace {

std::unique_ptr<ServiceProcess> service;

class RequestLimits : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options o;
        o.demoThreads = 5;
        service = std::make_unique<ServiceProcess>(o);
    }
    static void TearDownTestSuite() { service.reset(); }
};

struct Upload
{
    long status = 0;
    std::size_t offered = 0; // bytes the server took from us before it answered
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

// Posts `total` bytes of "x" as a chunked body, or with a Content-Length when `declared`.
Upload upload(const std::string& url, std::size_t total, bool declared, const std::string& cookie = "")
{
    struct Source
    {
        std::size_t left;
        std::size_t offered = 0;
    } source{total};
    CURL* c = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    if (!declared) {
        headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(c, CURLOPT_CAINFO, service->caBundle().c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (declared) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
    }
    if (!cookie.empty()) {
        curl_easy_setopt(c, CURLOPT_COOKIE, cookie.c_str());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_READDATA, &source);
    curl_easy_setopt(
        c, CURLOPT_READFUNCTION, +[](char* buffer, std::size_t size, std::size_t count, void* data) -> std::size_t {
            auto* s = static_cast<Source*>(data);
            const std::size_t n = std::min(size * count, s->left);
            std::fill(buffer, buffer + n, 'x');
            s->left -= n;
            s->offered += n;
            return n;
        });
    curl_easy_perform(c); // a server that stops reading may end the transfer with a send error
    Upload u;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &u.status);
    u.offered = source.offered;
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    return u;
}

constexpr std::size_t kFlood = 256u * 1024 * 1024;
constexpr std::size_t kSendCap = 32u * 1024 * 1024;

// A stranger's body is refused once it passes 64 KiB, chunked or not, wherever it is posted.
TEST_F(RequestLimits, BodiesWithoutSessionStopAtTheFormCap)
{
    const std::string mail = "https://" + service->mailHost() + "/gmail?search=inbox&view=tl";
    const std::string signIn = "https://" + service->accountHost() + "/accounts/ServiceLoginBoxAuth";
    const std::string invite = "http://" + service->siteHost() + "/gmailomatic.php";
    for (const std::string& url : {mail, signIn, invite}) {
        for (const bool declared : {false, true}) {
            SCOPED_TRACE(url + (declared ? " with a length" : " chunked"));
            const Upload u = upload(url, kFlood, declared);
            EXPECT_EQ(u.status, 413);
            EXPECT_LT(u.offered, 16u * 1024 * 1024) << "the server went on reading";
        }
    }
    // Forms of the usual size still arrive, chunked too.
    EXPECT_EQ(upload(signIn, 2000, false).status, 200);
    EXPECT_EQ(upload(invite, 2000, true).status, 200);
}

TEST_F(RequestLimits, ASignedInSendMayBeLargeButNotEndless)
{
    Mailbox demo(*service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    const std::string mail = "https://" + service->mailHost() + "/gmail";
    for (const bool declared : {false, true}) {
        SCOPED_TRACE(declared ? "with a length" : "chunked");
        const Upload u = upload(mail, kFlood, declared, demo.login().cookie);
        EXPECT_EQ(u.status, 413);
        EXPECT_LT(u.offered, kSendCap + 16u * 1024 * 1024);
    }
    // A 12 MB attachment is sent whole.
    const HttpResult sent =
        demo.http().multipart(mail,
                              {{"view", "sm", "", ""},
                               {"at", demo.login().token, "", ""},
                               {"to", ServiceProcess::kOtherUser, "", ""},
                               {"subject", "large", "", ""},
                               {"msgbody", "see attached", "", ""},
                               {"file0", std::string(12u * 1000 * 1000, 'a'), "big.bin", "application/octet-stream"}},
                              demo.login().cookie);
    EXPECT_EQ(sent.status, 200) << sent.error << sent.body;
    EXPECT_NE(sent.body.find("D([\"sr\""), std::string::npos);
}

// A TCP connection to the service's port on 127.0.0.1 that has sent `bytes`.
int connected(int port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return fd;
    }
    timeval patience{90, 0}; // a service that never ends the connection fails the test, not hangs it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

// Slow clients: each connection gets one more byte every 300 ms, which keeps any per-read timeout
// from ever ending it, until the test is done.
class Trickle
{
public:
    explicit Trickle(std::vector<int> fds) : fds_(std::move(fds)), thread_([this] { run(); }) {}
    ~Trickle()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        for (int fd : fds_) {
            ::close(fd);
        }
    }
    int fd(std::size_t i) const { return fds_.at(i); }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return done_; })) {
            for (int fd : fds_) {
                ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }

    std::vector<int> fds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Far more slow connections than workers: TLS hellos that never end, request heads that never
// end, and bodies that come a byte at a time. Everyone else is still answered meanwhile.
TEST_F(RequestLimits, SlowConnectionsHoldNoWorkerOthersNeed)
{
    // A TLS handshake record announcing 16 KiB, whose bytes then trickle.
    const std::string helloHead("\x16\x03\x01\x40\x00", 5);
    std::vector<int> fds;
    for (int i = 0; i < 48; ++i) {
        fds.push_back(connected(service->httpsPort(), helloHead));
        fds.push_back(connected(service->httpPort(), "GET /history.htm HTTP/1.1\r\nHost: localhost\r\nX-Slow: "));
        fds.push_back(connected(service->httpPort(),
                                "POST /gmailomatic.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5000\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n\r\nemail="));
    }
    Trickle slow(std::move(fds));

    // The slow connections were accepted before these requests, which arrive after them.
    Mailbox demo(*service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(demo.listPage("inbox").status, 200) << i;
        ASSERT_EQ(TestHttp().get("http://" + service->siteHost() + "/history.htm").status, 200) << i;
    }

    // However it trickles, a head gets 10 s and is then cut off.
    for (const std::size_t i : {0u, 1u, 2u}) {
        char byte = 0;
        const ssize_t n = ::recv(slow.fd(i), &byte, 1, 0);
        const int error = n < 0 ? errno : 0;
        EXPECT_TRUE(n == 0 || (n < 0 && error != EAGAIN && error != EWOULDBLOCK)) << i << ": still open after 90 s";
    }
}

} // namespace
