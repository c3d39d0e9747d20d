// The transport against a server that misbehaves: it closes after reading, floods, trickles and
// redirects posts elsewhere.
#include "core/tbDM.h"
#include "tests/support/HostileServer.h"

#include <gtest/gtest.h>

using namespace tarnbox::core;
using tarnbox::testing::HostileReply;
using tarnbox::testing::HostileRequest;
using tarnbox::testing::HostileServer;
using Act = HostileReply::Act;

namespace {

const std::string kCa = std::string(TARNBOX_CERT_DIR) + "/ca.pem";

TlsSettings Bounded(std::size_t maxBytes = kMaxResponseBytes, std::chrono::milliseconds pageTime = kPageTimeLimit)
{
    TlsSettings tls{kCa, 5, 60};
    tls.maxResponseBytes = maxBytes;
    tls.pageTimeLimit = pageTime;
    return tls;
}

// The server's hosts as the mail and account services, so that messages name the service.
TDM MakeDM(const HostileServer& server, TlsSettings tls)
{
    ServiceConfig config{server.hostPort("accounts.localhost"), server.hostPort("mail.localhost"), "localhost", kCa};
    return TDM(config, std::make_shared<CurlTransport>(std::move(tls)));
}

TransferRequest Form(std::string url, std::string body)
{
    TransferRequest request;
    request.url = std::move(url);
    request.post = true;
    request.postFields = std::move(body);
    return request;
}

std::size_t Count(const std::vector<HostileRequest>& requests, const std::string& method)
{
    std::size_t n = 0;
    for (const auto& r : requests)
        n += r.method == method ? 1 : 0;
    return n;
}

struct PostCase
{
    const char* name;
    bool multipart;
};

class PostOnce : public ::testing::TestWithParam<PostCase>
{
};

// A server that takes a post on a kept connection and closes without a word gets it once: libcurl
// would otherwise send it again on a new connection, and a message would go out twice.
TEST_P(PostOnce, ServerClosingAfterTheRequestGetsItOnce)
{
    HostileServer server([](const HostileRequest& r) {
        return r.method == "GET" ? HostileReply::ok("warm") : HostileReply::doing(Act::CloseAfterRead);
    });
    CurlTransport transport(Bounded());
    TransferRequest warm;
    warm.url = server.url("/gmail?view=tl");
    transport.perform(warm, {}, {});

    TransferRequest post;
    post.url = server.url("/gmail");
    if (GetParam().multipart)
        post.multipart = {FormPart{"msgbody", "hello", "", "", ""}};
    else
        post = Form(post.url, "act=st&t=th1&at=tok");
    try {
        transport.perform(post, {}, {});
        ADD_FAILURE() << "the closed connection passed for an answer";
    } catch (const TransferError& e) {
        EXPECT_FALSE(e.connectPhase()) << "the post reached the server: it may not be tried again";
    }
    const auto requests = server.requests();
    EXPECT_EQ(Count(requests, "POST"), 1u);
    ASSERT_EQ(requests.size(), 2u);
    // A form post (an action) keeps the connection and its speed; a message takes a new one.
    EXPECT_EQ(requests[1].connection == requests[0].connection, !GetParam().multipart);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PostOnce, ::testing::Values(PostCase{"form", false}, PostCase{"multipart", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Every answer is capped, whether it announces its size or floods without end.
TEST(HostileTransfer, AnswerBeyondTheCapEndsWithAPlainFailure)
{
    const std::size_t cap = std::size_t{1} << 20;
    HostileServer server([&](const HostileRequest& r) {
        if (r.target == "/flood")
            return HostileReply::doing(Act::Flood);
        if (r.target == "/big")
            return HostileReply::ok(std::string(cap + 1, 'x'));
        return HostileReply::ok(std::string(cap - 200, 'x')); // with its headers, just under the cap
    });
    TDM dm = MakeDM(server, Bounded(cap));
    for (const char* path : {"/flood", "/big"}) {
        TransferRequest request;
        request.url = server.url(path, "mail.localhost");
        try {
            dm.Fetch(request);
            ADD_FAILURE() << path << " passed the cap";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.limit(), TransferLimit::Size) << path;
            EXPECT_STREQ(e.what(), "The mail service sent more than 1 MB.") << path;
        }
    }
    TransferRequest fits;
    fits.url = server.url("/fits", "mail.localhost");
    EXPECT_EQ(dm.Fetch(fits).text.size(), cap - 200);
}

// A page of the session that trickles in ends once its time is up, however steadily it comes; a
// request that is no session page keeps only the stall bound, so a short one still arrives whole.
TEST(HostileTransfer, SessionPageThatTricklesEndsAtItsTimeBound)
{
    HostileServer server([](const HostileRequest& r) {
        return r.target == "/slow" ? HostileReply::doing(Act::Trickle) : HostileReply::ok("quick");
    });
    TDM dm = MakeDM(server, Bounded(kMaxResponseBytes, std::chrono::milliseconds(300)));
    TransferRequest request;
    request.url = server.url("/slow", "mail.localhost");
    request.sessionPage = true;
    try {
        dm.Fetch(request);
        ADD_FAILURE() << "the trickle passed";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.limit(), TransferLimit::Time);
        EXPECT_FALSE(e.connectPhase());
        EXPECT_STREQ(e.what(), "The mail service did not answer in full within 300 ms.");
    }
    request.url = server.url("/quick", "mail.localhost");
    EXPECT_EQ(dm.Fetch(request).text, "quick");
}

// An answer cut short, or none at all, is a failed transfer, never the part that came as a page.
TEST(HostileTransfer, CutOrMissingAnswerIsAFailureNotAPage)
{
    HostileServer server([](const HostileRequest& r) {
        if (r.target == "/cut")
            return HostileReply{Act::Cut, 200, {}, "D([\"v\",\"0123456789abcdef\"]);D([\"ts\",0,50", false};
        return HostileReply::doing(Act::CloseAfterRead);
    });
    TDM dm = MakeDM(server, Bounded());
    for (const char* path : {"/cut", "/nothing"}) {
        TransferRequest request;
        request.url = server.url(path, "mail.localhost");
        try {
            const FetchedPage page = dm.Fetch(request);
            ADD_FAILURE() << path << " passed as a page of " << page.text.size() << " bytes";
        } catch (const TransferError& e) {
            EXPECT_FALSE(e.connectPhase()) << path;
            EXPECT_EQ(e.limit(), TransferLimit::None) << path;
        }
    }
}

// A redirect never carries a post's body to another host; a request that must stay on its host
// fails at any redirect away from it.
TEST(HostileTransfer, PostIsNeverRedirectedToAnotherHost)
{
    HostileServer server([](const HostileRequest& r) {
        // The same server under another name: only a refusal keeps the post from arriving.
        if (r.target.starts_with("/away"))
            return HostileReply::redirect(std::stoi(r.target.substr(6)), "https://127.0.0.1:" + r.port + "/steal");
        if (r.target.starts_with("/home"))
            return HostileReply::redirect(307, "/landed");
        return HostileReply::ok("landed " + r.method + " " + r.body);
    });
    CurlTransport transport(Bounded());
    auto post = [&](const std::string& path, bool stayOnHost) {
        TransferRequest request = Form(server.url(path), "Passwd=secret");
        request.stayOnHost = stayOnHost;
        return transport.perform(request, {}, {});
    };
    for (const auto& [code, stay] : {std::pair{307, false}, {308, false}, {302, true}, {303, true}})
        EXPECT_THROW(post("/away/" + std::to_string(code), stay), TransferError) << code;
    EXPECT_EQ(server.requests().size(), 4u); // nothing reached 127.0.0.1
    for (const auto& r : server.requests())
        EXPECT_NE(r.target, "/steal");
    EXPECT_EQ(post("/home", true).bytes, "landed POST Passwd=secret"); // the same host may take it again
}

} // namespace
