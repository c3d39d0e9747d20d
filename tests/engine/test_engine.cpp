// The engine against a real tarnbox-service over TLS: every operation's outcome, supersession,
// cancellation and disconnect.

#include "EngineFixture.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace tarnbox {
namespace {

using engine::Outcome;
using Event = testing::RecordingListener::Event;
using testing::ServiceProcess;

// Rewrites the mail session cookie of every request: a session the service never issued.
class ForgingTransport : public core::HttpTransport
{
public:
    explicit ForgingTransport(std::shared_ptr<core::HttpTransport> real) : real_(std::move(real)) {}
    core::RawResponse perform(const core::TransferRequest& request, const core::ProgressCallback& progress,
                              std::stop_token stop) override
    {
        // The request is const, so the cookie is changed in a copy and the rest goes out as it
        // was.
        core::TransferRequest forged = request;
        std::string out;
        std::size_t start = 0;
        // Walks the parts between semicolons. For "A=1;SID=x" the first part ends at 3 and the
        // next starts at 4; the last finds no semicolon, ends at 9 and moves start to 10, past the
        // size. The <= also lets an empty cookie or a trailing semicolon through as one empty
        // part.
        while (start <= request.cookie.size()) {
            std::size_t end = request.cookie.find(';', start);
            if (end == std::string::npos)
                end = request.cookie.size();
            std::string part = request.cookie.substr(start, end - start);
            // Matches only at the very start of a part, so it counts on cookies being joined by a
            // semicolon without a space.
            if (part.starts_with("SID="))
                part = "SID=00112233445566778899aabbccddeeff";
            out += (start ? ";" : "") + part;
            start = end + 1;
        }
        forged.cookie = out;
        // The stop token is handed on, so cancelling the operation still reaches the real
        // transfer.
        return real_->perform(forged, progress, std::move(stop));
    }

private:
    std::shared_ptr<core::HttpTransport> real_;
};

// Answers every listing with a page of the right status that holds no mail data at all.
class PacklessTransport : public core::HttpTransport
{
public:
    explicit PacklessTransport(std::shared_ptr<core::HttpTransport> real) : real_(std::move(real)) {}
    core::RawResponse perform(const core::TransferRequest& request, const core::ProgressCallback& progress,
                              std::stop_token stop) override
    {
        // The real request is made first, so the status is the service's own and only the bytes of
        // a listing are replaced. Requests without "view=tl" in the URL, such as the sign-in, keep
        // their answers.
        core::RawResponse response = real_->perform(request, progress, std::move(stop));
        if (request.url.find("view=tl") != std::string::npos)
            response.bytes = "<html><body>Maintenance</body></html>";
        return response;
    }

private:
    std::shared_ptr<core::HttpTransport> real_;
};

using Engine = testing::EngineTest;

TEST_F(Engine, EveryOperationEndsDoneOnTheRoad)
{
    testing::RecordingListener l;
    engine::Engine e(Config(20), l);
    EXPECT_FALSE(e.session().connected);

    const auto signIn = e.signIn();
    const Outcome connected = l.wait(signIn);
    ASSERT_EQ(l.count(Event::Kind::Session, signIn), 1u);
    ASSERT_EQ(connected.kind, Outcome::Kind::Done) << connected.message;
    EXPECT_EQ(connected.message, "Connected!");
    EXPECT_EQ(l.statusTexts(signIn), (std::vector<std::string>{"Start Connecting!", "Processing the Cookie",
                                                               "Processing the Server Cookie", "Connected!"}));
    EXPECT_TRUE(e.session().connected);

    // Rows come in batches of at most 20, in page order, and the split's status text with them.
    const auto list = e.list("inbox");
    ASSERT_TRUE(l.wait(list).ok());
    const auto inbox = l.threads(list);
    ASSERT_GT(inbox.size(), 40u);
    EXPECT_EQ(l.count(Event::Kind::Threads, list), (inbox.size() + 19) / 20);
    EXPECT_EQ(l.statusTexts(list), std::vector<std::string>{"Save to Temp4.htm"});

    const std::string thread = inbox.front().ThreadId;
    const auto conversation = e.openConversation(thread);
    ASSERT_TRUE(l.wait(conversation).ok());
    const auto messages = l.messages(conversation);
    ASSERT_FALSE(messages.empty());
    EXPECT_FALSE(l.body(conversation).empty());

    const auto message = e.openMessage(thread, messages.back().MessageId);
    ASSERT_TRUE(l.wait(message).ok());
    EXPECT_FALSE(l.body(message).empty());
    EXPECT_TRUE(l.messages(message).empty()); // the message rows stay as they are

    const auto star = e.threadAction(protocol::ThreadAction::Star, thread);
    EXPECT_TRUE(l.wait(star).ok());
    const auto starred = e.list("starred");
    ASSERT_TRUE(l.wait(starred).ok());
    const auto rows = l.threads(starred);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.ThreadId == thread; }));

    protocol::MailMessage mail;
    mail.To = ServiceProcess::otherAddress();
    mail.Subject = u"From the engine";
    mail.Body = u"Hello\r\nthere";
    const Outcome sent = l.wait(e.send(mail));
    EXPECT_EQ(sent, (Outcome{Outcome::Kind::Done, Outcome::Reason::None, 0, "Send Mail Completed.", "Completed"}));

    ASSERT_TRUE(l.wait(e.flush()).ok()); // nothing of the above comes after this
    ExpectDataOnlyWhileRunning(l.events());
}

TEST_F(Engine, RefusalsAndFailuresAreOutcomesNeverEmptyFolders)
{
    testing::RecordingListener l;
    engine::Engine e(Config(), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());

    // The service answers this request but declines it, which makes the outcome Refused with a
    // message rather than Failed.
    const Outcome unknown = l.wait(e.threadAction(protocol::ThreadAction::Trash, "0123456789abcdef"));
    EXPECT_EQ(unknown.kind, Outcome::Kind::Refused) << unknown.message;
    EXPECT_FALSE(unknown.message.empty());

    // Each row pairs a fault with the outcome it must produce. The status is nonzero only where
    // the HTTP status itself is the failure; a broken or cut-off answer reports 0.
    struct Case
    {
        const char* fault;
        Outcome::Kind kind;
        Outcome::Reason reason;
        long status;
    } cases[] = {
        {"http-500", Outcome::Kind::Failed, Outcome::Reason::HttpStatus, 500},
        {"bad-utf8", Outcome::Kind::Failed, Outcome::Reason::Unreadable, 0},
        {"short-pack", Outcome::Kind::Failed, Outcome::Reason::Unreadable, 0},
        {"drop-body", Outcome::Kind::Failed, Outcome::Reason::Unreachable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Armed anew just before each listing, so the listing is the request that meets it.
        service->setFault(c.fault, 1, 0, "/gmail");
        const auto list = e.list("inbox");
        const Outcome out = l.wait(list);
        EXPECT_EQ(out.kind, c.kind) << out.message;
        EXPECT_EQ(out.reason, c.reason) << out.message;
        EXPECT_EQ(out.httpStatus, c.status);
        EXPECT_FALSE(out.message.empty());
        // Holds for http-500 and drop-body by their reason and for bad-utf8 by name. Only
        // short-pack is left out, so that case makes no claim about the rows delivered before the
        // failure.
        if (c.reason != Outcome::Reason::Unreadable || std::string(c.fault) == "bad-utf8") {
            EXPECT_TRUE(l.threads(list).empty()); // nothing of a page that did not arrive whole
        }
    }

    // A page without a single data pack is not an empty folder.
    {
        engine::EngineConfig config = Config();
        // Wraps a curl transport built with the same CA bundle as the configuration, so sign-in
        // still runs over TLS against the real service.
        config.transport = std::make_shared<PacklessTransport>(
            std::make_shared<core::CurlTransport>(core::TlsSettings{config.service.caBundle}));
        // Records are keyed by operation id alone, so a second engine gets its own listener to
        // keep the two apart.
        testing::RecordingListener pl;
        engine::Engine packless(config, pl);
        ASSERT_TRUE(pl.wait(packless.signIn()).ok());
        const Outcome empty = pl.wait(packless.list("inbox"));
        EXPECT_EQ(empty.kind, Outcome::Kind::Failed);
        EXPECT_EQ(empty.reason, Outcome::Reason::Unreadable);
        EXPECT_NE(empty.message.find("holds no mail data"), std::string::npos) << empty.message;
    }

    // A folder the service does not know, and an action whose answer is an HTTP error.
    const Outcome folder = l.wait(e.list("nosuchfolder"));
    EXPECT_EQ(folder.reason, Outcome::Reason::HttpStatus);
    EXPECT_EQ(folder.httpStatus, 400);
    // Armed only after the unknown-folder request has ended, so the action meets it. The thread id
    // is the one refused earlier, yet the outcome is now Failed with 500, because the HTTP error
    // is what comes back.
    service->setFault("http-500", 1, 0, "/gmail");
    const Outcome action = l.wait(e.threadAction(protocol::ThreadAction::Star, "0123456789abcdef"));
    EXPECT_EQ(action.kind, Outcome::Kind::Failed);
    EXPECT_EQ(action.httpStatus, 500);
    // None of these failures signs the engine out.
    EXPECT_TRUE(e.session().connected);
}

TEST_F(Engine, UnreachableServiceAndMissingCredentials)
{
    {
        engine::EngineConfig config = Config();
        // Only the mail host is changed, to a port where the connection fails.
        config.service.mailHost = "mail.localhost:1";
        testing::RecordingListener l;
        engine::Engine e(config, l);
        const Outcome signIn = l.wait(e.signIn());
        EXPECT_EQ(signIn.kind, Outcome::Kind::Failed);
        EXPECT_EQ(signIn.reason, Outcome::Reason::Unreachable);
        EXPECT_TRUE(signIn.message.starts_with("Login Failed. ")) << signIn.message;
        // A listing is tried even without a sign-in and so fails on the network. The send below is
        // stopped by the connection check and never gets that far, hence its different reason.
        EXPECT_EQ(l.wait(e.list("inbox")).reason, Outcome::Reason::Unreachable);
        const Outcome send = l.wait(e.send(protocol::MailMessage{}));
        EXPECT_EQ(send, (Outcome{Outcome::Kind::Failed, Outcome::Reason::NotConnected, 0,
                                 "Please connect to Gmail first.", "Connect Required"}));
    }
    {
        engine::EngineConfig config = Config();
        // With an empty password the sign-in ends as MissingCredentials and asks for the account
        // window under its own operation id.
        config.credentials = [] { return protocol::SignInCredentials{"demo", "", 8}; };
        testing::RecordingListener l;
        engine::Engine e(config, l);
        const auto id = e.signIn();
        const Outcome out = l.wait(id);
        EXPECT_EQ(out, (Outcome{Outcome::Kind::Failed, Outcome::Reason::MissingCredentials, 0, "Login Failed.", ""}));
        EXPECT_EQ(l.count(Event::Kind::AccountWindow, id), 1u);
    }
    {
        engine::EngineConfig config = Config();
        // An exception from the credentials callback must end up as an outcome, not escape the
        // engine. Only the first status text appears, so the sign-in stops before it reports any
        // cookie step.
        config.credentials = []() -> protocol::SignInCredentials {
            throw core::SettingsError("'x' is not a valid integer value");
        };
        testing::RecordingListener l;
        engine::Engine e(config, l);
        const auto id = e.signIn();
        const Outcome out = l.wait(id);
        EXPECT_EQ(out.reason, Outcome::Reason::Settings);
        EXPECT_EQ(l.statusTexts(id), std::vector<std::string>{"Start Connecting!"});
    }
    {
        testing::RecordingListener l;
        engine::Engine e(Config(), l);
        engine::EngineConfig wrong = Config();
        wrong.credentials = [] { return protocol::SignInCredentials{"demo", "wrong", 8}; };
        engine::Engine refused(wrong, l);
        const Outcome out = l.wait(refused.signIn());
        // Refused rather than Failed: the service was reached and turned the credentials down.
        EXPECT_EQ(out.kind, Outcome::Kind::Refused);
        EXPECT_EQ(out.message, "Login Failed. Please check your username and password.");
    }
}

// Credentials whose password is there only while `stored` says so, or is this one.
engine::CredentialSource Stored(std::shared_ptr<std::atomic<int>> stored)
{
    return [stored] {
        const int now = stored->load();
        return protocol::SignInCredentials{ServiceProcess::kDemoUser,
                                           now == 1   ? ServiceProcess::kDemoPassword
                                           : now == 2 ? "wrong"
                                                      : "",
                                           8};
    };
}

// A session that expired on the service, or one it never issued, with no password to sign in
// again with: every request ends "signed out", never as an empty folder or a completed send.
TEST_F(Engine, ExpiredOrForgedSessionEndsSignedOut)
{
    testing::RecordingListener l;
    engine::EngineConfig config = Config();
    const auto stored = std::make_shared<std::atomic<int>>(1);
    config.credentials = Stored(stored);
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    stored->store(0);
    const std::string thread = [&] {
        const auto list = e.list("inbox");
        l.wait(list);
        return l.threads(list).at(0).ThreadId;
    }();
    service->endSessions();

    protocol::MailMessage mail;
    mail.To = ServiceProcess::otherAddress();
    const Outcome send = l.wait(e.send(mail));
    EXPECT_EQ(send.kind, Outcome::Kind::SignedOut) << send.message;
    EXPECT_EQ(send.message, "Session expired. Please Connect again.");
    EXPECT_FALSE(e.session().connected);

    const auto list = e.list("inbox");
    const Outcome listed = l.wait(list);
    EXPECT_EQ(listed.kind, Outcome::Kind::SignedOut);
    EXPECT_TRUE(l.threads(list).empty());
    EXPECT_EQ(l.statusTexts(list), std::vector<std::string>{"Session expired. Please Connect again."});
    EXPECT_EQ(l.wait(e.openConversation(thread)).kind, Outcome::Kind::SignedOut);
    EXPECT_EQ(l.wait(e.threadAction(protocol::ThreadAction::Star, thread)).kind, Outcome::Kind::SignedOut);

    EXPECT_EQ(l.count(Event::Kind::AccountWindow), 0u) << "a request never asks for an account";

    // Connect again and all is well.
    stored->store(1);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    EXPECT_TRUE(l.wait(e.list("inbox")).ok());

    engine::EngineConfig forgedConfig = Config();
    forgedConfig.transport = std::make_shared<ForgingTransport>(
        std::make_shared<core::CurlTransport>(core::TlsSettings{forgedConfig.service.caBundle}));
    testing::RecordingListener fl;
    engine::Engine forged(forgedConfig, fl);
    ASSERT_TRUE(fl.wait(forged.signIn()).ok());
    EXPECT_EQ(fl.wait(forged.threadAction(protocol::ThreadAction::Star, thread)).kind, Outcome::Kind::SignedOut);
    ASSERT_TRUE(fl.wait(forged.signIn()).ok());
    EXPECT_EQ(fl.wait(forged.send(mail)).kind, Outcome::Kind::SignedOut);
    EXPECT_EQ(fl.wait(forged.list("inbox")).kind, Outcome::Kind::SignedOut);
}

// With the password stored, the request that finds the session ended signs in again once, quietly,
// and runs again: a send goes out once, an action applies, a listing lists; the window stays
// connected throughout.
TEST_F(Engine, EndedSessionSignsInAgainAndRunsTheRequest)
{
    testing::RecordingListener l;
    engine::EngineConfig config = Config();
    const auto stored = std::make_shared<std::atomic<int>>(1);
    config.credentials = Stored(stored);
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const std::string thread = InboxIds(e, l, 1).at(0);
    const std::size_t sessionReports = l.count(Event::Kind::Session);

    const std::string subject = "again " + std::to_string(std::rand());
    protocol::MailMessage mail;
    mail.To = ServiceProcess::otherAddress();
    mail.Subject = std::u16string(subject.begin(), subject.end());
    const auto checks = [&](const char* what, engine::OperationId id) {
        const Outcome out = l.wait(id);
        EXPECT_TRUE(out.ok()) << what << ": " << out.message;
        const auto texts = l.statusTexts(id);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Signed in again."), 1) << what;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Start Connecting!"), 0) << what << ": quietly";
        return id;
    };
    service->endSessions();
    checks("send", e.send(mail));
    service->endSessions();
    const auto list = checks("list", e.list("inbox"));
    EXPECT_FALSE(l.threads(list).empty());
    service->endSessions();
    checks("conversation", e.openConversation(thread));
    service->endSessions();
    checks("star", e.threadAction(protocol::ThreadAction::Star, thread));
    EXPECT_TRUE(e.session().connected);
    EXPECT_EQ(l.count(Event::Kind::Session), sessionReports) << "never seen signed out";
    EXPECT_EQ(l.count(Event::Kind::AccountWindow), 0u);
    // "message" opens each stored copy; the other lines are "NAME LENGTH" and values (empty here).
    const std::string received = service->stored("do=messages&user=" + std::string(ServiceProcess::kOtherUser) +
                                                 "&subject=" + testing::TestHttp::escape(subject) + "&sent=0");
    std::size_t copies = received.starts_with("message\n") ? 1 : 0;
    for (std::size_t at = received.find("\nmessage\n"); at != std::string::npos;
         at = received.find("\nmessage\n", at + 1))
        ++copies;
    EXPECT_EQ(copies, 1u) << "the refused send went out once, when signed in again";

    // A sign-in that fails leaves the ended state, with its reason.
    stored->store(2);
    service->endSessions();
    const auto failed = e.list("inbox");
    const Outcome ended = l.wait(failed);
    EXPECT_EQ(ended.kind, Outcome::Kind::SignedOut);
    EXPECT_EQ(ended.message, "Session expired. Please Connect again. Signing in again failed: Login Failed. Please "
                             "check your username and password.");
    EXPECT_EQ(l.statusTexts(failed), std::vector<std::string>{ended.message});
    EXPECT_FALSE(e.session().connected);
}

// Ten loads queued at once: the last one wins, the others end cancelled, and none delivers
// anything once it has ended.
TEST_F(Engine, TenConversationLoadsEndWithExactlyTheLast)
{
    engine::EngineConfig config = Config(2); // small batches: many chances to deliver too much
    const auto hold = testing::HoldRequests(config);
    testing::RecordingListener l;
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto ids = InboxIds(e, l, 10);
    ASSERT_EQ(ids.size(), 10u);

    hold->hold("view=cv"); // the first one is in flight when the next comes
    std::vector<engine::OperationId> ops{e.openConversation(ids[0])};
    hold->waitHeld();
    for (std::size_t i = 1; i < ids.size(); ++i)
        ops.push_back(e.openConversation(ids[i]));
    for (std::size_t i = 0; i + 1 < ops.size(); ++i)
        EXPECT_EQ(l.wait(ops[i]).kind, Outcome::Kind::Cancelled) << i;
    ASSERT_TRUE(l.wait(ops.back()).ok());

    // The same thread opened alone gives the same rows.
    const auto alone = e.openConversation(ids.back());
    ASSERT_TRUE(l.wait(alone).ok());
    EXPECT_EQ(l.messages(ops.back()), l.messages(alone));
    EXPECT_EQ(l.body(ops.back()), l.body(alone));
    ASSERT_TRUE(l.wait(e.flush()).ok());
    for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
        EXPECT_TRUE(l.messages(ops[i]).empty()) << i;
        EXPECT_TRUE(l.body(ops[i]).empty()) << i;
    }
    EXPECT_EQ(l.count(Event::Kind::Started, ops[0]), 1u); // cut off in flight, not dropped
    ExpectDataOnlyWhileRunning(l.events());
}

// The stalled request is never answered: only the newer load's cut-off can end it.
TEST_F(Engine, StalledConversationIsCutOffByANewerLoad)
{
    engine::EngineConfig config = Config();
    const auto hold = testing::HoldRequests(config);
    testing::RecordingListener l;
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto ids = InboxIds(e, l, 2);
    ASSERT_EQ(ids.size(), 2u);

    hold->hold("view=cv");
    const auto stalled = e.openConversation(ids[0]);
    hold->waitHeld(); // its request is out and unanswered
    const auto newer = e.openConversation(ids[1]);
    EXPECT_EQ(l.wait(stalled).kind, Outcome::Kind::Cancelled);
    EXPECT_TRUE(l.wait(newer).ok());
    EXPECT_FALSE(l.messages(newer).empty());
    EXPECT_TRUE(l.messages(stalled).empty());
}

TEST_F(Engine, DisconnectCancelsALoadButKeepsTheListingCookies)
{
    engine::EngineConfig config = Config();
    const auto hold = testing::HoldRequests(config);
    testing::RecordingListener l;
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto ids = InboxIds(e, l, 2);

    hold->hold("view=cv");
    const auto load = e.openConversation(ids[0]);
    hold->waitHeld(); // its request is out and unanswered
    const auto pending = e.openMessage(ids[0], "");
    const auto disconnect = e.disconnect();
    EXPECT_EQ(l.wait(load).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(l.wait(pending).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(l.count(Event::Kind::Started, pending), 0u); // dropped before it ran
    EXPECT_TRUE(l.wait(disconnect).ok());
    EXPECT_FALSE(e.session().connected);

    // The listings keep the last session's cookies; the forms need a new sign-in.
    const auto list = e.list("inbox");
    EXPECT_TRUE(l.wait(list).ok());
    EXPECT_FALSE(l.threads(list).empty());
    EXPECT_EQ(l.wait(e.send(protocol::MailMessage{})).reason, Outcome::Reason::NotConnected);
}

TEST_F(Engine, AHugeListingArrivesInFewBatches)
{
    testing::RecordingListener l;
    engine::Engine e(Config(1000), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    // Makes the listing 20000 rows long. At 1000 rows a batch that is exactly 20 batches, as
    // checked below.
    service->setFault("huge-list", 1, 20000, "/gmail");
    const auto list = e.list("inbox");
    ASSERT_TRUE(l.wait(list).ok());
    EXPECT_EQ(l.threads(list).size(), 20000u);
    EXPECT_EQ(l.count(Event::Kind::Threads, list), 20u);
    EXPECT_LE(l.count(Event::Kind::Progress, list), 200u); // throttled, not one per chunk
}

// Ending the engine drops what has not started; every queued operation still reports its end.
TEST_F(Engine, ShutdownReportsEveryOperation)
{
    testing::RecordingListener l;
    std::vector<engine::OperationId> ops;
    {
        engine::EngineConfig config = Config();
        const auto hold = testing::HoldRequests(config);
        hold->hold("/accounts");
        engine::Engine e(config, l);
        ops.push_back(e.signIn());
        hold->waitHeld();
        ops.push_back(e.list("inbox"));
        ops.push_back(e.openConversation("0123456789abcdef"));
    }
    for (const auto id : ops) {
        ASSERT_TRUE(l.ended(id)) << id; // by the time the engine is gone
        EXPECT_EQ(l.wait(id).kind, Outcome::Kind::Cancelled) << id;
    }

    // A send under way is not cut short by the end of the engine; one queued behind it never starts.
    // The end has begun once it cuts off the history page held beside the send: only then is the
    // send's answer let through.
    testing::RecordingListener sl;
    engine::OperationId sending = 0, queued = 0, history = 0;
    std::jthread releaser;
    {
        engine::EngineConfig config = Config();
        const auto hold = testing::HoldRequests(config);
        engine::Engine e(config, sl);
        ASSERT_TRUE(sl.wait(e.signIn()).ok());
        hold->hold([](const core::TransferRequest& r) { return !r.multipart.empty(); });
        hold->hold("/history.htm");
        protocol::MailMessage mail;
        mail.To = ServiceProcess::otherAddress();
        mail.Subject = u"Sent while closing";
        sending = e.send(mail);
        hold->waitHeld(1);
        history = e.fetchHistoryPage();
        hold->waitHeld(2);
        queued = e.send(mail);
        releaser = std::jthread([&sl, history, hold] {
            try {
                sl.wait(history);
            } catch (const std::runtime_error&) {
                // never cut off: the checks below say so
            }
            hold->release();
        });
    }
    releaser.join();
    EXPECT_EQ(sl.wait(history).kind, Outcome::Kind::Cancelled);
    EXPECT_TRUE(sl.wait(sending).ok());
    EXPECT_EQ(sl.wait(queued).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(sl.count(Event::Kind::Started, queued), 0u);
}

} // namespace
} // namespace tarnbox
