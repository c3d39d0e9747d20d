// The whole road of a session against the local service over TLS: sign in, list every folder,
// open a conversation and one message, change a thread, send with an attachment, and find the
// message in the other account.

#include "core/tbDM.h"
#include "protocol/ConversationLoad.h"
#include "protocol/Listing.h"
#include "protocol/SendMail.h"
#include "protocol/SignIn.h"
#include "protocol/Sinks.h"
#include "protocol/ThreadActions.h"
#include "protocol/ZipAttachment.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace tarnbox {
namespace {

namespace fs = std::filesystem;
using protocol::ThreadAction;
using protocol::ThreadRow;
using testing::ServiceProcess;

const std::vector<std::string> kFolders = {"inbox", "starred", "sent", "drafts", "all", "spam", "trash"};

// One service process serves all tests of the suite, so changes made to mail or faults by one test
// are still there for the next. Each test signs in afresh and works on Session objects of its own.
class E2eProtocol : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(); }
    static void TearDownTestSuite() { service.reset(); }

    struct Session
    {
        // Held by pointer, so the TDM keeps its address when the Session is moved.
        std::unique_ptr<core::TDM> dm;
        // Empty when sign-in gave no cookie. The listing and conversation calls take it as an
        // argument, while sending and thread actions use the TDM's own CookieString.
        std::string cookieBuffer;
        protocol::SignInOutcome outcome;
        std::vector<std::string> statuses;
    };

    // Reads the running service, so it may be called only between SetUpTestSuite and
    // TearDownTestSuite.
    static core::ServiceConfig Config() { return testing::ServiceConfigOf(*service); }

    // The config is taken by value, so a test can pass an altered copy; the default is built anew
    // at each call.
    static Session SignInAs(const std::string& user, const std::string& password, core::ServiceConfig config = Config())
    {
        Session session;
        // Must come before the next line, which moves config away and its caBundle with it.
        auto transport = std::make_shared<core::CurlTransport>(core::TlsSettings{config.caBundle});
        session.dm = std::make_unique<core::TDM>(std::move(config), transport);
        protocol::SignInHooks hooks;
        // The 8 is the time zone in hours and ends up in the cookie as TZ=-480. The hooks capture
        // locals by reference, which holds because they are used during SignIn, before this
        // function returns.
        hooks.readCredentials = [&] { return protocol::SignInCredentials{user, password, 8}; };
        hooks.status = [&](const std::string& text) { session.statuses.push_back(text); };
        session.outcome = protocol::SignIn(*session.dm, hooks);
        session.cookieBuffer = session.outcome.cookieBuffer.value_or("");
        return session;
    }

    static protocol::CollectingSinks List(Session& session, const std::string& folder)
    {
        protocol::CollectingSinks sinks;
        protocol::LoadThreadList(*session.dm, protocol::FolderListAddress(session.dm->MailBaseURL, folder),
                                 session.cookieBuffer, sinks.loadSinks());
        return sinks;
    }

    // Returns a copy of the row, since callers pass the rows of a temporary listing that is gone
    // by the end of the statement.
    static std::optional<ThreadRow> Find(const std::vector<ThreadRow>& rows, const std::string& threadId)
    {
        const auto it =
            std::find_if(rows.begin(), rows.end(), [&](const ThreadRow& r) { return r.ThreadId == threadId; });
        return it == rows.end() ? std::nullopt : std::optional<ThreadRow>(*it);
    }

    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string out;
        for (const auto& line : lines)
            out += line;
        return out;
    }

    static inline std::unique_ptr<ServiceProcess> service;
    // Built with the fixture, before the test body creates a transport, and destroyed after the
    // body's sessions are gone.
    core::CurlGlobal curl;
};

TEST_F(E2eProtocol, SignInListOpenChangeSendAndReceive)
{
    Session demo = SignInAs(ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    ASSERT_EQ(demo.outcome.kind, protocol::SignInOutcome::Kind::Connected) << demo.outcome.status;
    EXPECT_EQ(demo.statuses, (std::vector<std::string>{"Start Connecting!", "Processing the Cookie",
                                                       "Processing the Server Cookie", "Connected!"}));
    EXPECT_TRUE(demo.dm->Connected);
    EXPECT_EQ(demo.dm->CookieString, demo.cookieBuffer);
    EXPECT_TRUE(demo.cookieBuffer.ends_with(";TZ=-480")) << demo.cookieBuffer;
    EXPECT_FALSE(protocol::ExtractActionToken(demo.dm->CookieString).empty()) << demo.dm->CookieString;

    // Every folder lists; the demo inbox has unread, starred and attachment-bearing threads.
    std::vector<ThreadRow> inbox;
    for (const std::string& folder : kFolders) {
        SCOPED_TRACE(folder);
        const protocol::CollectingSinks page = List(demo, folder);
        EXPECT_EQ(page.statusTexts, std::vector<std::string>{"Save to Temp4.htm"});
        for (const ThreadRow& row : page.threads) {
            EXPECT_TRUE(row.Filled);
            EXPECT_EQ(row.ThreadId.size(), 16u) << row.ThreadId;
        }
        if (folder == "starred") {
            for (const ThreadRow& row : page.threads)
                EXPECT_TRUE(row.Starred) << row.ThreadId;
        }
        if (folder == "inbox")
            inbox = page.threads;
    }
    ASSERT_FALSE(inbox.empty());
    EXPECT_TRUE(std::any_of(inbox.begin(), inbox.end(), [](const ThreadRow& r) { return r.Unread; }));
    EXPECT_TRUE(std::any_of(inbox.begin(), inbox.end(), [](const ThreadRow& r) { return r.HasAttachments; }));

    // A conversation, then one of its messages on its own.
    const ThreadRow thread = inbox.front();
    protocol::CollectingSinks conversation;
    protocol::getconv(*demo.dm, thread.ThreadId, "", demo.cookieBuffer, conversation.loadSinks());
    ASSERT_FALSE(conversation.messages.empty());
    EXPECT_FALSE(conversation.body.empty());
    for (const auto& message : conversation.messages)
        EXPECT_TRUE(message.Filled && !message.MessageId.empty());
    protocol::CollectingSinks one;
    protocol::getconv2(*demo.dm, thread.ThreadId, conversation.messages.back().MessageId, demo.cookieBuffer, &one,
                       &one);
    EXPECT_FALSE(one.body.empty());
    EXPECT_TRUE(one.messages.empty());

    // Thread actions, each seen in the next listing.
    const auto act = [&](ThreadAction action) {
        const auto outcome = protocol::PostThreadAction(*demo.dm, action, thread.ThreadId);
        EXPECT_TRUE(outcome.applied()) << protocol::ThreadActionCode(action) << ": " << outcome.message;
    };
    act(ThreadAction::Star);
    EXPECT_TRUE(Find(List(demo, "starred").threads, thread.ThreadId).has_value());
    act(ThreadAction::MarkUnread);
    EXPECT_TRUE(Find(List(demo, "inbox").threads, thread.ThreadId).value_or(ThreadRow{}).Unread);
    act(ThreadAction::MarkRead);
    const auto read = Find(List(demo, "inbox").threads, thread.ThreadId);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->Unread);
    EXPECT_TRUE(read->Starred);
    act(ThreadAction::Trash);
    EXPECT_FALSE(Find(List(demo, "inbox").threads, thread.ThreadId).has_value());
    EXPECT_TRUE(Find(List(demo, "trash").threads, thread.ThreadId).has_value());

    // An id that would add fields of its own reaches the service as one value and changes nothing.
    const auto hostile = protocol::PostThreadAction(*demo.dm, ThreadAction::Trash, inbox.back().ThreadId + "&act=dl");
    EXPECT_FALSE(hostile.applied());
    EXPECT_TRUE(Find(List(demo, "inbox").threads, inbox.back().ThreadId).has_value());

    // Send with a packed attachment to the other account.
    const fs::path folder = fs::path(service->folder()) / "compose";
    fs::create_directories(folder / "temp");
    const std::string content = "Agenda\n1. Budget\n2. Dates\n" + std::string(20000, 'x');
    std::ofstream(folder / "agenda.txt", std::ios::binary) << content;
    protocol::MailMessage message;
    message.To = ServiceProcess::otherAddress();
    message.Subject = u"Plan f\u00fcr Montag e2e-7f3a";
    message.Body = u"See the agenda attached. Gr\u00fc\u00dfe";
    message.Attachments = {
        protocol::MailAttachment{protocol::PackAttachment(folder / "agenda.txt", folder / "temp").string()}};
    const protocol::SendMailOutcome sent = protocol::SendMail(*demo.dm, message);
    EXPECT_EQ(sent.kind, protocol::SendMailOutcome::Kind::Completed) << sent.text;
    EXPECT_EQ(sent.text, "Send Mail Completed.");
    EXPECT_EQ(sent.tries, 1);
    EXPECT_FALSE(fs::exists(message.Attachments.front().path));

    const auto hasSubject = [](const ThreadRow& r) { return r.Subject.find("e2e-7f3a") != std::string::npos; };
    const auto sentRows = List(demo, "sent").threads;
    EXPECT_EQ(std::count_if(sentRows.begin(), sentRows.end(), hasSubject), 1);

    Session other = SignInAs(ServiceProcess::kOtherUser, ServiceProcess::kOtherPassword);
    ASSERT_EQ(other.outcome.kind, protocol::SignInOutcome::Kind::Connected) << other.outcome.status;
    const auto otherInbox = List(other, "inbox").threads;
    const auto arrived = std::find_if(otherInbox.begin(), otherInbox.end(), hasSubject);
    ASSERT_NE(arrived, otherInbox.end());
    EXPECT_EQ(std::count_if(otherInbox.begin(), otherInbox.end(), hasSubject), 1) << "posted once";
    EXPECT_TRUE(arrived->Unread);
    EXPECT_TRUE(arrived->HasAttachments);
    EXPECT_NE(arrived->Subject.find("Plan f\xC3\xBCr Montag"), std::string::npos) << arrived->Subject;

    protocol::CollectingSinks received;
    protocol::getconv(*other.dm, arrived->ThreadId, "", other.cookieBuffer, received.loadSinks());
    ASSERT_EQ(received.messages.size(), 1u);
    EXPECT_TRUE(received.messages[0].HasAttachments);
    const std::string body = Joined(received.body);
    EXPECT_NE(body.find("Gr\xC3\xBC\xC3\x9F"
                        "e"),
              std::string::npos)
        << body;
}

TEST_F(E2eProtocol, FailuresAreReportedNotMistakenForSuccess)
{
    // Armed for a single use, so the sign-ins further down are not affected by it.
    service->setFault("refuse-signin", 1);
    Session refused = SignInAs(ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    EXPECT_EQ(refused.outcome.kind, protocol::SignInOutcome::Kind::Rejected);
    EXPECT_EQ(refused.outcome.status, "Login Failed. Please check your username and password.");
    EXPECT_FALSE(refused.dm->Connected);

    service->setFault("http-500", 1, 0, "/accounts");
    Session broken = SignInAs(ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    // A server error is Failed, not Rejected: the service has not judged the password, so the user
    // must not be told that it is wrong.
    EXPECT_EQ(broken.outcome.kind, protocol::SignInOutcome::Kind::Failed);
    EXPECT_TRUE(broken.outcome.status.starts_with("Login Failed. ")) << broken.outcome.status;
    EXPECT_FALSE(broken.dm->Connected);

    core::ServiceConfig nowhere = Config();
    // Only the account host is redirected, to a port where no listener is expected, so sign-in
    // already fails at its first step.
    nowhere.accountHost = "accounts.localhost:1";
    Session unreachable = SignInAs(ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword, nowhere);
    EXPECT_EQ(unreachable.outcome.kind, protocol::SignInOutcome::Kind::Failed);
    EXPECT_TRUE(unreachable.outcome.status.starts_with("Login Failed. ")) << unreachable.outcome.status;

    // A normal sign-in, which also shows that both faults have been used up and that the failed
    // attempts left no trace in the service.
    Session demo = SignInAs(ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    ASSERT_EQ(demo.outcome.kind, protocol::SignInOutcome::Kind::Connected) << demo.outcome.status;
    const auto inbox = List(demo, "inbox").threads;
    ASSERT_FALSE(inbox.empty());

    service->setFault("http-500", 1, 0, "/gmail");
    EXPECT_EQ(protocol::PostThreadAction(*demo.dm, ThreadAction::Star, inbox.front().ThreadId).kind,
              protocol::ThreadActionOutcome::Kind::Failed);

    // A session token that the service does not know: the refusal is reported, not "Completed".
    demo.dm->CookieString += ";GMAIL_AT=forged;TZ=0";
    // Has no attachment, so the same object can be sent again in each of the cases below.
    protocol::MailMessage message;
    message.To = ServiceProcess::otherAddress();
    message.Subject = u"never";
    const auto forged = protocol::SendMail(*demo.dm, message);
    EXPECT_EQ(forged.kind, protocol::SendMailOutcome::Kind::Refused) << forged.text;
    EXPECT_EQ(forged.caption, "Send Failed");
    // A refusal is an answer from the service, so repeating the request would change nothing and
    // it is sent just once.
    EXPECT_EQ(forged.tries, 1);

    // A mail service that cannot be reached: tried again, since nothing left, then "Server Busy".
    core::ServiceConfig closed = Config();
    closed.mailHost = "mail.localhost:1";
    core::TDM offline(closed, std::make_shared<core::CurlTransport>(core::TlsSettings{closed.caBundle}));
    // Connected and CookieString are set by hand, because SignIn is not run for this TDM; the mail
    // calls look at these two.
    offline.Connected = true;
    offline.CookieString = demo.dm->CookieString;
    const auto busy = protocol::SendMail(offline, message);
    EXPECT_EQ(busy.kind, protocol::SendMailOutcome::Kind::Failed);
    EXPECT_EQ(busy.text, "Server Busy. Please try again later.");
    // Five tries in all, the first included. Repeating is harmless here because a failed connect
    // means that no mail was handed over.
    EXPECT_EQ(busy.tries, 5);
    EXPECT_FALSE(protocol::PostThreadAction(offline, ThreadAction::Star, inbox.front().ThreadId).applied());

    // A session the service no longer knows: the forms are refused as signed out, never "Completed".
    core::TDM expired(Config(), std::make_shared<core::CurlTransport>(core::TlsSettings{Config().caBundle}));
    expired.Connected = true;
    // Well formed but unknown to the service. In the forged case above the session itself was
    // still valid and just the token was wrong, which is why that one ends as Refused and this one
    // as SignedOut.
    expired.CookieString = "SID=00112233445566778899aabbccddeeff;GMAIL_AT=ffeeddccbbaa99887766554433221100;TZ=0";
    EXPECT_EQ(protocol::PostThreadAction(expired, ThreadAction::Star, inbox.front().ThreadId).kind,
              protocol::ThreadActionOutcome::Kind::SignedOut);
    const auto late = protocol::SendMail(expired, message);
    EXPECT_EQ(late.kind, protocol::SendMailOutcome::Kind::SignedOut) << late.text;
    EXPECT_EQ(late.text, "Session expired. Please Connect again.");
}

} // namespace
} // namespace tarnbox
