// FetchPage and the read-back against a real loopback HTTPS server.
#include "core/tbDM.h"
#include "tests/support/ClosedPort.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnbox::core;

namespace {

const std::string kCerts = TARNBOX_CERT_DIR;

class LoopbackServer
{
public:
    LoopbackServer() : server_((kCerts + "/server.pem").c_str(), (kCerts + "/server.key").c_str())
    {
        server_.Get("/bytes",
                    [this](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "first=1; Path=/");
            res.set_redirect("/final");
        });
        server_.Get("/final", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "second=2; Path=/");
            res.set_content("done", "text/plain");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            std::string out = "method=" + req.method +
                              "|ua=" + (req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "<none>") +
                              "|cookie=" + req.get_header_value("Cookie") +
                              "|referer=" + req.get_header_value("Referer") +
                              "|type=" + req.get_header_value("Content-Type") + "|body=" + req.body;
            res.set_content(out, "text/plain");
        };
        server_.Get("/echo", echo);
        server_.Post("/echo", echo);
        // /hop?to=URL[&code=N] redirects to URL with status N (302 by default).
        auto hop = [](const httplib::Request& req, httplib::Response& res) {
            const int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
            res.set_redirect(req.get_param_value("to"), code);
        };
        server_.Get("/hop", hop);
        server_.Post("/hop", hop);
        server_.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::seconds(4));
            res.set_content("late", "text/plain");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(200000, 'x'), "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer()
    {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    // The same server under another host name (the certificate names 127.0.0.1 too).
    std::string otherHostUrl(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

    std::string body;

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

class Transfer : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server_ = new LoopbackServer; }
    static void TearDownTestSuite() { delete server_; }

    static TDM makeDM(CodePage cp = CodePage::system(), std::string ca = kCerts + "/ca.pem")
    {
        ServiceConfig config{"localhost", "localhost", "localhost", ""};
        return TDM(config, std::make_shared<CurlTransport>(TlsSettings{std::move(ca), 5, 10}), cp);
    }
    static LoopbackServer* server_;
};
LoopbackServer* Transfer::server_ = nullptr;

struct ReadBackCase
{
    const char* name;
    std::string bytes;
    bool windows1252;
    std::string expected;
};

class ReadBack : public Transfer, public ::testing::WithParamInterface<ReadBackCase>
{
};

TEST_P(ReadBack, JoinsDecodesAndConverts)
{
    const ReadBackCase& c = GetParam();
    server_->body = c.bytes;
    TDM dm = makeDM(c.windows1252 ? CodePage::windows1252() : CodePage::system());
    EXPECT_EQ(dm.FetchPage(server_->url("/bytes"), false, false, "", "", ""), c.expected);
    // The two steps on their own give the same text.
    const CodePage cp = c.windows1252 ? CodePage::windows1252() : CodePage::system();
    EXPECT_EQ(JoinLines(ReadResponseText(c.bytes, cp)), c.expected);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBack,
    ::testing::Values(ReadBackCase{"every_line_break_kind", "a\r\nb\nc\rd", false, "abcd"},
                      ReadBackCase{"blank_lines_vanish", "a\r\n\r\n\n\rb\r\n", false, "ab"},
                      ReadBackCase{"utf8_letter_kept", "caf\xC3\xA9", false, "caf\xC3\xA9"},
                      ReadBackCase{"utf8_letter_to_1252", "caf\xC3\xA9", true, "caf\xE9"},
                      ReadBackCase{"unmapped_in_1252_is_question_mark", "\xE4\xB8\xAD!", true, "?!"},
                      ReadBackCase{"above_ffff_kept", "x\xF0\x9F\x98\x80y", false, "x\xF0\x9F\x98\x80y"},
                      ReadBackCase{"above_ffff_unmapped_in_1252", "x\xF0\x9F\x98\x80y", true, "x?y"},
                      ReadBackCase{"nul_ends_text", "ab\0cd\r\nef"s, false, "ab"},
                      ReadBackCase{"bom_kept", "\xEF\xBB\xBFhi", false, "\xEF\xBB\xBFhi"},
                      ReadBackCase{"bom_unmapped_in_1252", "\xEF\xBB\xBFhi", true, "?hi"},
                      ReadBackCase{"long_ascii_runs", std::string(37, 'q') + "\n" + std::string(19, 'r'), false,
                                   std::string(37, 'q') + std::string(19, 'r')},
                      ReadBackCase{"empty", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfer, MalformedUtf8IsAnErrorEvenAfterNul)
{
    for (const std::string& bytes :
         {"ok\xC3("s, "\xC0\xAF"s, "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s, "a\0b\xFF"s, "cut\xE2\x82"s}) {
        server_->body = bytes;
        TDM dm = makeDM();
        try {
            dm.FetchPage(server_->url("/bytes"), false, false, "", "", "");
            ADD_FAILURE() << "no error for " << ::testing::PrintToString(bytes);
        } catch (const EncodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 encoding");
        }
        EXPECT_THROW(ReadResponseText(bytes, CodePage::windows1252()), EncodingError);
    }
}

TEST_F(Transfer, ReadResponseTextKeepsLinesSplitAtEachBreak)
{
    const std::vector<std::string> expected{"a", "b", "", "c", "d"};
    EXPECT_EQ(ReadResponseText("a\r\nb\n\rc\rd", CodePage::system()), expected);
    EXPECT_EQ(ReadResponseText("a", CodePage::system()), std::vector<std::string>{"a"});
    EXPECT_EQ(ReadResponseText("a\r\n", CodePage::system()), (std::vector<std::string>{"a", ""}));
}

TEST_F(Transfer, FailuresAtNetworkOrTlsLevelNameTheHost)
{
    // A port nobody listens on: bind one, then close it.
    int deadPort;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        deadPort = ntohs(addr.sin_port);
        ::close(fd);
    }
    TDM dm = makeDM();
    const std::string deadUrl = "https://localhost:" + std::to_string(deadPort) + "/";
    try {
        dm.FetchPage(deadUrl, false, false, "", "", "");
        FAIL() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.host(), "localhost:" + std::to_string(deadPort));
        EXPECT_TRUE(e.connectPhase());
        EXPECT_NE(std::string(e.what()).find(e.host()), std::string::npos);
        EXPECT_FALSE(e.reason().empty());
    }

    TDM wrongCa = makeDM(CodePage::system(), kCerts + "/other-ca.pem");
    try {
        wrongCa.FetchPage(server_->url("/final"), false, false, "", "", "");
        FAIL() << "a certificate from an unrelated CA was accepted";
    } catch (const TransferError& e) {
        EXPECT_TRUE(e.connectPhase());
    }
}

TEST_F(Transfer, RedirectWithHeaderCaptureKeepsBothResponsesInOrder)
{
    TDM dm = makeDM();
    const std::string text = dm.FetchPage(server_->url("/redirect"), false, true, "", "", "");
    const auto first = text.find("HTTP/1.1 302");
    const auto firstCookie = text.find("Set-Cookie: first=1");
    const auto second = text.find("HTTP/1.1 200");
    const auto secondCookie = text.find("Set-Cookie: second=2");
    EXPECT_EQ(first, 0u);
    EXPECT_LT(firstCookie, second);
    EXPECT_LT(second, secondCookie);
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "done");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(Transfer, RedirectNotFollowedWhenAskedIsTheAnswer)
{
    TDM dm = makeDM();
    TransferRequest r;
    r.url = server_->url("/redirect");
    r.includeHeaders = true;
    r.followRedirects = false;
    const FetchedPage page = dm.Fetch(r);
    EXPECT_EQ(page.status, 302);
    EXPECT_EQ(page.finalUrl, r.url);
    EXPECT_EQ(page.text.find("HTTP/1.1 302"), 0u);
    EXPECT_NE(page.text.find("Set-Cookie: first=1"), std::string::npos);
    EXPECT_EQ(page.text.find("second=2"), std::string::npos);
}

TEST_F(Transfer, RequestCarriesExactlyWhatWasAsked)
{
    TDM dm = makeDM();
    struct Case
    {
        const char* name;
        bool post;
        std::string fields, referer, cookie, expected;
    } cases[] = {
        {"get_bare", false, "", "", "", "method=GET|ua=<none>|cookie=|referer=|type=|body="},
        {"empty_post_goes_as_get", true, "", "", "", "method=GET|ua=<none>|cookie=|referer=|type=|body="},
        {"fields_ignored_without_post", false, "a=1", "", "", "method=GET|ua=<none>|cookie=|referer=|type=|body="},
        {"form_post", true, "a=1&b=%26", "", "",
         "method=POST|ua=<none>|cookie=|referer=|type=application/x-www-form-urlencoded|body=a=1&b=%26"},
        {"cookie_and_referer_verbatim", false, "", "https://x/y?z=1", "A=1;B=two;TZ=-480",
         "method=GET|ua=<none>|cookie=A=1;B=two;TZ=-480|referer=https://x/y?z=1|type=|body="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dm.FetchPage(server_->url("/echo"), c.post, false, c.fields, c.referer, c.cookie), c.expected)
            << c.name;
    }
    TransferRequest withAgent;
    withAgent.url = server_->url("/echo");
    withAgent.userAgent = dm.UserAgent;
    EXPECT_NE(dm.Fetch(withAgent).text.find("|ua=" + dm.UserAgent + "|"), std::string::npos);
}

TEST_F(Transfer, HttpStatusReachesTheCaller)
{
    TDM dm = makeDM();
    TransferRequest r;
    r.url = server_->url("/missing");
    const FetchedPage page = dm.Fetch(r);
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.text, "not here");
    r.url = server_->url("/redirect");
    EXPECT_EQ(dm.Fetch(r).status, 200);
}

struct RecordingProgress : ProgressBar, ProgressLabel
{
    void setRange(std::int64_t max, std::int64_t pos) override { bars.emplace_back(max, pos); }
    void setText(const std::string& text) override { labels.push_back(text); }
    std::vector<std::pair<std::int64_t, std::int64_t>> bars;
    std::vector<std::string> labels;
};

TEST_F(Transfer, ProgressFigures)
{
    struct Case
    {
        TransferProgress in;
        std::int64_t max, pos;
        std::string label;
    } cases[] = {
        {{20000, 5000, 0, 0}, 20000, 5000, "(5/20)  25.00%"},
        {{40000, 12345, 0, 0}, 40000, 12345, "(12/40)  30.86%"},
        {{40000, 40000, 999, 999}, 999, 999, "(0/0)  100.00%"}, // uploading: upload figures win
        {{0, 1500, 0, 0}, 0, 1500, "(1/0)"},                    // size not known yet
    };
    TDM dm = makeDM();
    for (const Case& c : cases) {
        auto rec = std::make_shared<RecordingProgress>();
        dm.BindProgress(rec, rec);
        dm.ShowTransferProgress(c.in);
        ASSERT_EQ(rec->bars.size(), 1u);
        EXPECT_EQ(rec->bars[0], std::make_pair(c.max, c.pos));
        EXPECT_EQ(rec->labels.at(0), c.label);
    }

    // A real transfer reports through whatever is bound, ending at the full size; unbound, nothing.
    auto rec = std::make_shared<RecordingProgress>();
    dm.BindProgress(rec, rec);
    dm.FetchPage(server_->url("/big"), false, false, "", "", "");
    ASSERT_FALSE(rec->bars.empty());
    EXPECT_EQ(rec->bars.back(), std::make_pair(std::int64_t{200000}, std::int64_t{200000}));
    EXPECT_EQ(rec->labels.back(), "(200/200)  100.00%");
    dm.UnbindProgress();
    const auto calls = rec->bars.size();
    dm.FetchPage(server_->url("/big"), false, false, "", "", "");
    EXPECT_EQ(rec->bars.size(), calls);
}

TEST(ProgressThrottleTest, FirstLastAndOnePerInterval)
{
    using namespace std::chrono_literals;
    ProgressThrottle throttle(40ms);
    const auto t0 = std::chrono::steady_clock::time_point{};
    EXPECT_TRUE(throttle.due(1000, 10, t0));
    EXPECT_FALSE(throttle.due(1000, 20, t0 + 10ms));
    EXPECT_FALSE(throttle.due(1000, 30, t0 + 39ms));
    EXPECT_TRUE(throttle.due(1000, 40, t0 + 41ms));
    EXPECT_FALSE(throttle.due(1000, 40, t0 + 200ms));  // nothing new
    EXPECT_TRUE(throttle.due(1000, 1000, t0 + 201ms)); // the end always shows
    // 100,000 reports within a second give at most a few dozen.
    ProgressThrottle busy(40ms);
    int shown = 0;
    for (int i = 1; i <= 100000; ++i)
        shown += busy.due(100000, i, t0 + std::chrono::microseconds(i * 10)) ? 1 : 0;
    EXPECT_LE(shown, 27);
    EXPECT_GE(shown, 2);
}

// A display that forwards with a blocking call (as a GUI's blocking queued call would) must not
// hold up an Unbind from the thread it waits for.
TEST_F(Transfer, ProgressIsShownOutsideTheBindingLock)
{
    struct Blocking : ProgressBar
    {
        TDM* dm = nullptr;
        void setRange(std::int64_t, std::int64_t) override
        {
            std::thread other([this] { dm->UnbindProgress(); }); // would deadlock under the lock
            other.join();
        }
    };
    TDM dm = makeDM();
    auto bar = std::make_shared<Blocking>();
    bar->dm = &dm;
    dm.BindProgress(bar, nullptr);
    dm.ShowTransferProgress(TransferProgress{10, 5, 0, 0});
    dm.ShowTransferProgress(TransferProgress{10, 6, 0, 0}); // unbound by now: nothing, no crash
}

TEST(Session, AddressesAndInitialState)
{
    TDM dm(ServiceConfig{"accounts.example:8443", "mail.example", "", ""});
    EXPECT_EQ(dm.MailBaseURL, "https://mail.example/gmail");
    EXPECT_EQ(dm.LoginAuthURL, "https://accounts.example:8443/accounts/ServiceLoginBoxAuth");
    EXPECT_EQ(dm.LoginBoxURL, "https://accounts.example:8443/accounts/ServiceLoginBox?service=mail&continue="
                              "https%3A%2F%2Fmail.example%2Fgmail");
    EXPECT_EQ(dm.UserAgent, "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.4b) Gecko/20040612 Mozilla Firebird/0.9");
    EXPECT_FALSE(dm.Connected);
    EXPECT_TRUE(dm.CookieString.empty());
}

TEST(Session, ServiceSectionOverridesTheBuildDefaults)
{
    const auto dir = std::filesystem::temp_directory_path() / ("tarnbox-cfg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    IniFile ini(dir / "setting.ini");
    EXPECT_EQ(ServiceConfig::load(ini).mailHost, ServiceConfig::buildDefaults().mailHost); // no file: defaults
    ini.WriteString("Service", "MailHost", "mail.example:9443");
    ini.WriteString("service", "cabundle", "/etc/ssl/certs/ca-certificates.crt");
    const ServiceConfig config = ServiceConfig::load(ini);
    EXPECT_EQ(config.mailHost, "mail.example:9443");
    EXPECT_EQ(config.caBundle, "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(config.accountHost, ServiceConfig::buildDefaults().accountHost);
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

std::string Escaped(const std::string& url)
{
    std::string out;
    for (const unsigned char c : url) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

// The session cookie goes to the host it was meant for and nowhere else, and an HTTPS request
// never follows a redirect off HTTPS.
TEST_F(Transfer, RedirectsKeepTheCookieAtHomeAndStayOnHttps)
{
    TDM dm = makeDM();
    TransferRequest r;
    r.cookie = "SID=secret";

    r.url = server_->url("/hop?to=" + Escaped(server_->url("/echo")));
    const FetchedPage same = dm.Fetch(r);
    EXPECT_NE(same.text.find("cookie=SID=secret|"), std::string::npos) << same.text;
    EXPECT_EQ(same.finalUrl, server_->url("/echo"));

    r.url = server_->url("/hop?to=" + Escaped(server_->otherHostUrl("/echo")));
    const FetchedPage other = dm.Fetch(r);
    EXPECT_NE(other.text.find("method=GET"), std::string::npos) << other.text;
    EXPECT_NE(other.text.find("cookie=|"), std::string::npos) << other.text;

    r.url = server_->url("/hop?to=" + Escaped("http://localhost:" + std::to_string(server_->port()) + "/echo"));
    try {
        dm.Fetch(r);
        FAIL() << "followed a redirect to plain HTTP";
    } catch (const TransferError& e) {
        EXPECT_FALSE(e.connectPhase()); // the first request did reach the server
        EXPECT_NE(std::string(e.what()).find("leaves HTTPS"), std::string::npos) << e.what();
    }
}

// A POST that a redirect carries on (307) to a server that cannot be reached has already reached
// the first one: it must not count as "never sent", or a retry would post it twice.
TEST_F(Transfer, FailureAfterARedirectHopIsNotAConnectFailure)
{
    TDM dm = makeDM();
    const int closed = tarnbox::testing::ClosedLoopbackPort();
    TransferRequest r;
    r.url = server_->url("/hop?code=307&to=" + Escaped("https://localhost:" + std::to_string(closed) + "/x"));
    r.post = true;
    r.postFields = "a=1";
    try {
        dm.Fetch(r);
        FAIL() << "no error";
    } catch (const TransferError& e) {
        EXPECT_FALSE(e.connectPhase()) << e.what();
    }
    r.url = "https://localhost:" + std::to_string(closed) + "/x";
    try {
        dm.Fetch(r);
        FAIL() << "no error";
    } catch (const TransferError& e) {
        EXPECT_TRUE(e.connectPhase()) << e.what();
    }
}

TEST_F(Transfer, StopEndsAStalledTransferPromptly)
{
    TDM dm = makeDM();
    std::stop_source stop;
    TransferRequest r;
    r.url = server_->url("/stall");
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(dm.Fetch(r, TransferControl{stop.get_token(), {}}), TransferCancelled);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
}

// An exception thrown inside libcurl's callbacks aborts the transfer and reaches the caller.
TEST_F(Transfer, CallbackExceptionsPassOnAfterTheTransfer)
{
    CurlTransport transport(TlsSettings{kCerts + "/ca.pem", 5, 10});
    TransferRequest r;
    r.url = server_->url("/big");
    int calls = 0;
    const ProgressCallback throwing = [&](const TransferProgress&) -> bool {
        ++calls;
        throw std::runtime_error("display gone");
    };
    try {
        transport.perform(r, throwing, {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "display gone");
    }
    EXPECT_EQ(calls, 1); // aborted at once
    const ProgressCallback refusing = [](const TransferProgress&) { return false; };
    EXPECT_THROW(transport.perform(r, refusing, {}), TransferCancelled);
}
