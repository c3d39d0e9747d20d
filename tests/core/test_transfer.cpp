// FetchPage and the read-back against a real loopback HTTPS server.
#include "core/tbDM.h"
#include "tests/core/LoopbackServer.h"
#include "tests/support/ClosedPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnbox::core;
using tarnbox::testing::kCerts;
using tarnbox::testing::Transfer;

namespace {

struct ReadBackCase
{
    const char* name;
    // The exact body the server sends back; it may contain zero bytes.
    std::string bytes;
    bool windows1252;
    std::string expected;
};

class ReadBack : public Transfer, public ::testing::WithParamInterface<ReadBackCase>
{
};

// Sends the same bytes down two routes, a full fetch over HTTPS and the two conversion functions
// called directly, and expects one result from both.
TEST_P(ReadBack, JoinsDecodesAndConverts)
{
    const ReadBackCase& c = GetParam();
    // The server answers /bytes with whatever body is set here, so it must be set before the
    // fetch.
    server_->body = c.bytes;
    TDM dm = makeDM(c.windows1252 ? CodePage::windows1252() : CodePage::system());
    EXPECT_EQ(dm.FetchPage(server_->url("/bytes"), false, false, "", "", ""), c.expected);
    // The two steps on their own give the same text.
    const CodePage cp = c.windows1252 ? CodePage::windows1252() : CodePage::system();
    EXPECT_EQ(JoinLines(ReadResponseText(c.bytes, cp)), c.expected);
}

using namespace std::string_literals;
// Line breaks vanish without a blank in their place, so "c\rd" becomes "cd". In windows-1252 a
// character without a place becomes one question mark however many bytes it had: the four bytes F0
// 9F 98 80 give a single one. A zero byte becomes a question mark in both code pages. Rows with
// zero bytes need the s suffix, since a plain literal would end at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBack,
    ::testing::Values(ReadBackCase{"every_line_break_kind", "a\r\nb\nc\rd", false, "abcd"},
                      ReadBackCase{"blank_lines_vanish", "a\r\n\r\n\n\rb\r\n", false, "ab"},
                      ReadBackCase{"utf8_letter_kept", "caf\xC3\xA9", false, "caf\xC3\xA9"},
                      ReadBackCase{"utf8_letter_to_1252", "caf\xC3\xA9", true, "caf\xE9"},
                      ReadBackCase{"unmapped_in_1252_is_question_mark", "\xE4\xB8\xAD!", true, "?!"},
                      ReadBackCase{"above_ffff_kept", "x\xF0\x9F\x98\x80y", false, "x\xF0\x9F\x98\x80y"},
                      ReadBackCase{"above_ffff_unmapped_in_1252", "x\xF0\x9F\x98\x80y", true, "x?y"},
                      ReadBackCase{"nul_is_no_text", "ab\0cd\r\nef"s, false, "ab?cdef"},
                      ReadBackCase{"nul_is_no_text_in_1252", "\0caf\xC3\xA9\0"s, true, "?caf\xE9?"},
                      ReadBackCase{"bom_kept", "\xEF\xBB\xBFhi", false, "\xEF\xBB\xBFhi"},
                      ReadBackCase{"bom_unmapped_in_1252", "\xEF\xBB\xBFhi", true, "?hi"},
                      ReadBackCase{"long_ascii_runs", std::string(37, 'q') + "\n" + std::string(19, 'r'), false,
                                   std::string(37, 'q') + std::string(19, 'r')},
                      ReadBackCase{"empty", "", false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Transfer, MalformedUtf8IsAnErrorEvenAfterNul)
{
    // In order: a lead byte followed by an ordinary character, an overlong form, a surrogate, a
    // value above U+10FFFF, a stray byte after a zero byte, and a three-byte character cut short.
    // The fifth shows that checking does not stop at the zero.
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
        // The target code page makes no difference: the input is checked as UTF-8 first, and
        // broken bytes are not turned into question marks.
        EXPECT_THROW(ReadResponseText(bytes, CodePage::windows1252()), EncodingError);
    }
}

TEST_F(Transfer, ReadResponseTextKeepsLinesSplitAtEachBreak)
{
    // CR LF is one break, but LF CR is two, which is where the empty line between b and c comes
    // from.
    const std::vector<std::string> expected{"a", "b", "", "c", "d"};
    EXPECT_EQ(ReadResponseText("a\r\nb\n\rc\rd", CodePage::system()), expected);
    EXPECT_EQ(ReadResponseText("a", CodePage::system()), std::vector<std::string>{"a"});
    // A break at the very end opens one more, empty line.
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
        // The port is left at zero, so the system picks a free one. getsockname then reports
        // which.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // Ports are kept in network byte order, so the number has to be converted before it goes
        // into a URL.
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
        // True means the failure came before any request went out, which is what lets a caller try
        // again without sending twice.
        EXPECT_TRUE(e.connectPhase());
        EXPECT_NE(std::string(e.what()).find(e.host()), std::string::npos);
        EXPECT_FALSE(e.reason().empty());
    }

    // This client knows only an unrelated CA, so the handshake with the running server must fail.
    // No request has been sent by then, so it counts as the connect phase too.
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
    // The third argument asks for the headers, so the text holds the headers of the redirect,
    // those of the final answer and then the body.
    const std::string text = dm.FetchPage(server_->url("/redirect"), false, true, "", "", "");
    const auto first = text.find("HTTP/1.1 302");
    const auto firstCookie = text.find("Set-Cookie: first=1");
    const auto second = text.find("HTTP/1.1 200");
    const auto secondCookie = text.find("Set-Cookie: second=2");
    EXPECT_EQ(first, 0u);
    EXPECT_LT(firstCookie, second);
    EXPECT_LT(second, secondCookie);
    // Needed beside the order checks: npos is the largest value, so a missing second status line
    // would still pass as coming after the first cookie.
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "done");
    // Headers go through the same line joining as the body, so no break of either kind is left in
    // the text.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(Transfer, RedirectNotFollowedWhenAskedIsTheAnswer)
{
    TDM dm = makeDM();
    TransferRequest r;
    r.url = server_->url("/redirect");
    r.includeHeaders = true;
    // With following switched off the 302 is a normal result and no error, and the final URL is
    // still the one asked for.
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
    // One TDM serves the rows in turn. The GET after the form post thus also shows that no method,
    // content type or body is carried over from the request before.
    for (const Case& c : cases) {
        EXPECT_EQ(dm.FetchPage(server_->url("/echo"), c.post, false, c.fields, c.referer, c.cookie), c.expected)
            << c.name;
    }
    // FetchPage sends no user agent, as the rows above show. A request of its own can carry one,
    // and it must arrive unchanged.
    TransferRequest withAgent;
    withAgent.url = server_->url("/echo");
    withAgent.userAgent = dm.UserAgent;
    EXPECT_NE(dm.Fetch(withAgent).text.find("|ua=" + dm.UserAgent + "|"), std::string::npos);
}

TEST_F(Transfer, RequestsKeepTheirConnectionOneThreadAtATime)
{
    CurlTransport transport(TlsSettings{kCerts + "/ca.pem", 5, 10});
    // Returns the body only. The /peer answer stands for the connection it came in on, so equal
    // answers mean the connection was reused.
    const auto fetch = [&](const std::string& path) {
        TransferRequest r;
        r.url = server_->url(path);
        return transport.perform(r, {}, {}).bytes;
    };
    // One after another: the second needs no new connection.
    const std::string port = fetch("/peer");
    EXPECT_EQ(fetch("/missing"), "not here");
    // An error status in between does not cost the connection: the 404 was a complete answer.
    EXPECT_EQ(fetch("/peer"), port);
    // One that failed closes its connections: the next request opens another.
    TransferRequest refused;
    refused.url = server_->url("/hop?to=http%3A%2F%2Flocalhost%3A1%2F");
    EXPECT_THROW(transport.perform(refused, {}, {}), TransferError);
    EXPECT_NE(fetch("/peer"), port);
    // At once from several threads: each on connections of its own, every answer whole.
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The length check catches an answer cut short or mixed with another. Four threads
            // with ten fetches each must give 40.
            for (int i = 0; i < 10; ++i)
                whole += fetch("/big").size() == 200000 ? 1 : 0;
        });
    for (std::thread& t : threads)
        t.join();
    // All threads have been joined by now, so the count is final.
    EXPECT_EQ(whole, 40);
    // Another transport keeps connections of its own.
    CurlTransport other(TlsSettings{kCerts + "/ca.pem", 5, 10});
    TransferRequest r;
    r.url = server_->url("/peer");
    EXPECT_NE(other.perform(r, {}, {}).bytes, port);
}

TEST_F(Transfer, HttpStatusReachesTheCaller)
{
    TDM dm = makeDM();
    TransferRequest r;
    r.url = server_->url("/missing");
    const FetchedPage page = dm.Fetch(r);
    // A 404 is not thrown as a TransferError: the server did answer, and it is for the caller to
    // judge the status.
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.text, "not here");
    r.url = server_->url("/redirect");
    // Redirects are followed unless the request says otherwise, and the status is that of the last
    // answer, not the 302.
    EXPECT_EQ(dm.Fetch(r).status, 200);
}

} // namespace

namespace {

std::string Escaped(const std::string& url)
{
    std::string out;
    // Taken as unsigned because isalnum is undefined for negative values, which a plain char above
    // 127 can have. It also keeps the hex form at two digits.
    for (const unsigned char c : url) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else {
            // Room for the percent sign, two digits and the closing zero.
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
    // The request object is reused for all three hops, so the cookie is offered each time and only
    // the target differs.
    r.cookie = "SID=secret";

    r.url = server_->url("/hop?to=" + Escaped(server_->url("/echo")));
    const FetchedPage same = dm.Fetch(r);
    // The bar after the value ends the field, so the cookie must match completely and not just
    // begin this way.
    EXPECT_NE(same.text.find("cookie=SID=secret|"), std::string::npos) << same.text;
    EXPECT_EQ(same.finalUrl, server_->url("/echo"));

    r.url = server_->url("/hop?to=" + Escaped(server_->otherHostUrl("/echo")));
    const FetchedPage other = dm.Fetch(r);
    // Proves that the second request arrived. Only then does the empty cookie field on the next
    // line mean that the cookie was held back.
    EXPECT_NE(other.text.find("method=GET"), std::string::npos) << other.text;
    EXPECT_NE(other.text.find("cookie=|"), std::string::npos) << other.text;

    // Same host and port as the running server, with only the scheme changed. The text check below
    // makes sure the refusal is about leaving HTTPS and not some other failure.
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
    // Status 307 keeps the method and body, so the POST itself is carried on to the closed port.
    r.url = server_->url("/hop?code=307&to=" + Escaped("https://localhost:" + std::to_string(closed) + "/x"));
    r.post = true;
    r.postFields = "a=1";
    try {
        dm.Fetch(r);
        FAIL() << "no error";
    } catch (const TransferError& e) {
        EXPECT_FALSE(e.connectPhase()) << e.what();
    }
    // The counterpart: the same closed port asked directly, with the same POST. Here nothing was
    // sent anywhere, so the failure does count as a connect failure, and the redirect alone makes
    // the difference.
    r.url = "https://localhost:" + std::to_string(closed) + "/x";
    try {
        dm.Fetch(r);
        FAIL() << "no error";
    } catch (const TransferError& e) {
        EXPECT_TRUE(e.connectPhase()) << e.what();
    }
}
