#include "protocol/SendMail.h"

#include "tests/support/TempFolder.h"

#include "FakeTransport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarnbox::protocol {
namespace {

namespace fs = std::filesystem;
using testing::FakeTransport;
using testing::HttpAnswer;

TEST(Utf16ToUtf8, EncodesPairsAndReplacesLoneSurrogates)
{
    EXPECT_EQ(Utf16ToUtf8(u"a\u00e9\u20ac"), "a\xC3\xA9\xE2\x82\xAC");
    // This character takes two UTF-16 units, which must be joined into one four-byte sequence, not
    // encoded as three bytes each.
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // The strings are built from single units, since a literal cannot name half a pair. The lone
    // D83D becomes U+FFFD, the bytes EF BF BD, and the y after it is not swallowed as its second
    // half.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', char16_t(0xD83D), u'y'}), "x\xEF\xBF\xBDy");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDE00)}), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(u""), "");
}

TEST(ComposeFormParts, BccAfterCcOnlyWhenGivenAndEveryFileItsOwnPart)
{
    MailMessage message;
    message.To = "ann@mail.test";
    message.Bcc = "Hidden <hid@mail.test>";
    message.Attachments = {MailAttachment{"/s/0/menu.txt", "text/plain"},
                           MailAttachment{"/s/1/a.pdf", "application/pdf"},
                           MailAttachment{"/s/2/a.pdf", "application/pdf"}};
    const auto parts = ComposeFormParts(message, "t");
    std::vector<std::string> names;
    for (const auto& p : parts)
        names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"view", "msgbody", "to", "subject", "cc", "bcc", "cmid", "at", "file0",
                                               "file1", "file2"}));
    EXPECT_EQ(parts[5].data, "Hidden <hid@mail.test>");
    EXPECT_EQ(parts[8].fileName, "menu.txt");
    EXPECT_EQ(parts[8].contentType, "text/plain");
    EXPECT_EQ(parts[10].filePath, "/s/2/a.pdf");
}

TEST(ComposeFormParts, PartsInOrderWithTheirEncodings)
{
    MailMessage message;
    message.Body = u"Gr\u00fc\u00dfe";
    message.To = "caf\xE9@mail.test"; // code-page bytes stay exactly as typed
    message.Subject = u"\u65e5\u672c";
    message.Attachments = {MailAttachment{"/tmp/x/plan.doc.png", "image/png"}};
    const auto parts = ComposeFormParts(message, "tok9");

    ASSERT_EQ(parts.size(), 8u);
    const std::vector<std::pair<std::string, std::string>> expected = {{"view", "sm"},
                                                                       {"msgbody", "Gr\xC3\xBC\xC3\x9F"
                                                                                   "e"},
                                                                       {"to", "caf\xE9@mail.test"},
                                                                       {"subject", "\xE6\x97\xA5\xE6\x9C\xAC"},
                                                                       {"cc", ""},
                                                                       {"cmid", "1"},
                                                                       {"at", "tok9"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parts[i].name, expected[i].first);
        EXPECT_EQ(parts[i].data, expected[i].second) << parts[i].name;
        EXPECT_TRUE(parts[i].filePath.empty() && parts[i].fileName.empty() && parts[i].contentType.empty());
    }
    EXPECT_EQ(parts[7].name, "file0");
    EXPECT_EQ(parts[7].filePath, "/tmp/x/plan.doc.png");
    EXPECT_EQ(parts[7].fileName, "plan.doc.png");
    EXPECT_EQ(parts[7].contentType, "image/png");

    message.Attachments.clear();
    EXPECT_EQ(ComposeFormParts(message, "").size(), 7u);
}

// A reply's thread and message ids go after the token, each only when known, and the file stays last.
TEST(ComposeFormParts, ReplyIdsAreSentOnlyWhenKnown)
{
    struct Case
    {
        const char* name;
        std::string threadId, messageId;
        bool attached;
        std::vector<std::pair<std::string, std::string>> tail; // the parts after "at"
    };
    const Case cases[] = {
        {"new message", "", "", false, {}},
        {"reply",
         "00000000000000a1",
         "00000000000000b2",
         false,
         {{"th", "00000000000000a1"}, {"rm", "00000000000000b2"}}},
        {"reply with a file", "a1", "b2", true, {{"th", "a1"}, {"rm", "b2"}, {"file0", ""}}},
        {"thread only", "a1", "", false, {{"th", "a1"}}},
    };
    for (const Case& c : cases) {
        MailMessage message;
        message.ThreadId = c.threadId;
        message.MessageId = c.messageId;
        if (c.attached)
            message.Attachments = {MailAttachment{"/tmp/x/plan.doc.png", "image/png"}};
        const auto parts = ComposeFormParts(message, "tok");
        ASSERT_EQ(parts.size(), 7 + c.tail.size()) << c.name;
        EXPECT_EQ(parts[6].name, "at") << c.name;
        for (std::size_t i = 0; i < c.tail.size(); ++i) {
            EXPECT_EQ(parts[7 + i].name, c.tail[i].first) << c.name;
            EXPECT_EQ(parts[7 + i].data, c.tail[i].second) << c.name;
        }
    }
}

// A kept message's own id goes in "cmid"; without one the 2004 page's counter does.
TEST(ComposeFormParts, CmidIsTheMessagesComposeId)
{
    MailMessage message;
    const std::string id = NewComposeId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_NE(NewComposeId(), id);
    message.ComposeId = id;
    EXPECT_EQ(ComposeFormParts(message, "t")[5].data, id);
    message.ComposeId.clear();
    EXPECT_EQ(ComposeFormParts(message, "t")[5].data, "1");
}

class SendMailTest : public ::testing::Test
{
protected:
    SendMailTest() : transport(std::make_shared<FakeTransport>()), dm(testing::MakeFakeTDM(transport))
    {
        dm->Connected = true;
        // SendMail takes the form's "at" value from GMAIL_AT in this text, so tok9 has to turn up
        // again as part 6.
        dm->CookieString = "SID=s1;GMAIL_AT=tok9;TZ=-480";
        message.Body = u"Hello";
        message.To = "bob@mail.test";
        message.Subject = u"Plan";
    }

    std::string attach(const std::string& content)
    {
        const fs::path path = folder / "plan.doc.png";
        std::ofstream(path, std::ios::binary) << content;
        message.Attachments = {MailAttachment{path.string(), "image/png"}};
        return path.string();
    }

    // Declared before dm because members are initialised in this order and dm is built from the
    // transport.
    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<core::TDM> dm;
    tarnbox::testing::TempFolder folder{"tarnbox-sendmail"};
    MailMessage message;
};

// An "sr" pack with 1 as its third element means the mail was taken. The refusals further down
// have 0 there, followed by the service's own text.
const std::string kAccepted = HttpAnswer(
    {"Content-Type: text/html"}, "<script>D([\"sr\",\"1\",1,\"Your message has been sent.\",\"f00d\"]);</script>");

TEST_F(SendMailTest, NotConnectedSendsNothingAndKeepsAttachment)
{
    dm->Connected = false;
    const std::string path = attach("PK");
    const SendMailOutcome outcome = SendMail(*dm, message);
    EXPECT_EQ(outcome.kind, SendMailOutcome::Kind::ConnectRequired);
    EXPECT_EQ(outcome.caption, "Connect Required");
    EXPECT_EQ(outcome.text, "Please connect to Gmail first.");
    EXPECT_TRUE(outcome.response.empty());
    EXPECT_TRUE(transport->exchanges.empty());
    // Nothing was tried, so the file has to stay for a send after connecting.
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(SendMailTest, CompletedPostCarriesFormCookieAndFile)
{
    // The length is given because the content holds a zero byte, at which a plain literal would
    // end after four characters.
    const std::string path = attach(std::string("PK\x03\x04\0zip", 8));
    transport->answer(kAccepted);
    const SendMailOutcome outcome = SendMail(*dm, message);

    EXPECT_EQ(outcome.kind, SendMailOutcome::Kind::Completed);
    EXPECT_EQ(outcome.caption, "Completed");
    EXPECT_EQ(outcome.text, "Send Mail Completed.");
    EXPECT_NE(outcome.response.find("HTTP/1.1 200 OK"), std::string::npos) << "headers come back too";
    EXPECT_EQ(outcome.tries, 1);

    ASSERT_EQ(transport->exchanges.size(), 1u);
    const auto& exchange = transport->exchanges[0];
    EXPECT_EQ(exchange.request.url, "https://mail.test/gmail");
    EXPECT_EQ(exchange.request.cookie, dm->CookieString);
    EXPECT_EQ(exchange.request.referer, "");
    EXPECT_EQ(exchange.request.userAgent, "");
    EXPECT_TRUE(exchange.request.includeHeaders);
    EXPECT_EQ(exchange.request.timeoutSeconds, 5000);
    EXPECT_TRUE(exchange.progressGiven);
    ASSERT_EQ(exchange.request.multipart.size(), 8u);
    EXPECT_EQ(exchange.request.multipart[6].data, "tok9");
    // The fake noted the content when the post was made. By now the file itself is gone, so this
    // record is the one place to compare it.
    EXPECT_EQ(exchange.files.at("file0"), std::string("PK\x03\x04\0zip", 8));
    EXPECT_FALSE(fs::exists(path)) << "the packed file goes once the send is over";
}

TEST_F(SendMailTest, MissingAttachmentFailsBeforePosting)
{
    message.Attachments = {MailAttachment{(folder / "gone.png").string(), "image/png"}};
    const SendMailOutcome outcome = SendMail(*dm, message);
    EXPECT_EQ(outcome.kind, SendMailOutcome::Kind::Failed);
    EXPECT_EQ(outcome.caption, "Send Failed");
    EXPECT_NE(outcome.text.find("gone.png"), std::string::npos);
    EXPECT_TRUE(transport->exchanges.empty());
}

// Completed only when the service took the message; a post is repeated only when it never left.
struct SendCase
{
    const char* name;
    // Queues the answers and failures for one case, in the order in which SendMail will meet them.
    std::function<void(FakeTransport&)> script;
    SendMailOutcome::Kind kind;
    int tries;
    // A fragment that has to occur in the outcome's text, which may say more than this.
    std::string textPart;
};

// GoogleTest finds this function by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second testing::Test
// base beside the one from SendMailTest.
class SendMailOutcomeTest : public SendMailTest, public ::testing::WithParamInterface<SendCase>
{
};

TEST_P(SendMailOutcomeTest, JudgesTheAnswer)
{
    const std::string path = attach("zipbytes");
    GetParam().script(*transport);
    const SendMailOutcome outcome = SendMail(*dm, message);

    EXPECT_EQ(outcome.kind, GetParam().kind) << outcome.text;
    EXPECT_EQ(outcome.caption, outcome.completed() ? "Completed" : "Send Failed");
    EXPECT_NE(outcome.text.find(GetParam().textPart), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.tries, GetParam().tries);
    EXPECT_EQ(transport->exchanges.size(), static_cast<std::size_t>(GetParam().tries));
    // Nothing may be left in the script: together with the count above, this shows that SendMail
    // neither gave up early nor tried once too often.
    EXPECT_EQ(transport->pending(), 0u);
    for (const auto& exchange : transport->exchanges)
        EXPECT_EQ(exchange.files.at("file0"), "zipbytes") << "every try still has its attachment";
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendMailOutcomeTest,
    ::testing::Values(
        SendCase{"Accepted", [](FakeTransport& fake) { fake.answer(kAccepted); }, SendMailOutcome::Kind::Completed, 1,
                 "Send Mail Completed."},
        // A page without the service's "sr" answer is no proof that anything was sent.
        SendCase{"SuccessStatusWithoutSendAnswer",
                 [](FakeTransport& fake) { fake.answer(HttpAnswer({}, "<html></html>")); },
                 SendMailOutcome::Kind::Failed, 1, "gave no answer"},
        SendCase{"RedirectedToTheSignInBox",
                 [](FakeTransport& fake) {
                     fake.answerFrom("https://accounts.test/accounts/ServiceLoginBox?service=mail&continue=x",
                                     HttpAnswer({}, "<form>Sign in</form>"));
                 },
                 SendMailOutcome::Kind::SignedOut, 1, "Session expired. Please Connect again."},
        SendCase{"SessionRefused",
                 [](FakeTransport& fake) {
                     fake.answer(
                         HttpAnswer({}, "D([\"sr\",\"1\",0,\"Your session has expired.\",\"\"]);", "HTTP/1.1 401 U"),
                         401);
                 },
                 SendMailOutcome::Kind::SignedOut, 1, "Session expired."},
        SendCase{"Refused",
                 [](FakeTransport& fake) {
                     fake.answer(HttpAnswer({}, "D([\"sr\",\"1\",0,\"Invalid recipient.\",\"\"]);"));
                 },
                 SendMailOutcome::Kind::Refused, 1, "Invalid recipient."},
        SendCase{"RefusedWithErrorStatus",
                 [](FakeTransport& fake) {
                     fake.answer(HttpAnswer({}, "D([\"sr\",\"1\",0,\"Bad token.\",\"\"]);", "HTTP/1.1 403 F"), 403);
                 },
                 SendMailOutcome::Kind::Refused, 1, "Bad token."},
        SendCase{"HttpError",
                 [](FakeTransport& fake) { fake.answer(HttpAnswer({}, "<p>oops</p>", "HTTP/1.1 500 E"), 500); },
                 SendMailOutcome::Kind::Failed, 1, "HTTP 500"},
        SendCase{"AnswerNotUtf8", [](FakeTransport& fake) { fake.answer("HTTP/1.1 200 OK\r\n\r\n\xFF"); },
                 SendMailOutcome::Kind::Failed, 1, "may have been sent"},
        SendCase{"DroppedAfterSending", [](FakeTransport& fake) { fake.fail("Connection reset by peer", false, 56); },
                 SendMailOutcome::Kind::Failed, 1, "Connection reset by peer"},
        SendCase{"RefusedConnectionThenAccepted",
                 [](FakeTransport& fake) {
                     fake.fail("Connection refused", true).fail("Connection refused", true).answer(kAccepted);
                 },
                 SendMailOutcome::Kind::Completed, 3, "Send Mail Completed."},
        SendCase{"NeverConnects",
                 [](FakeTransport& fake) {
                     for (int i = 0; i < 5; ++i)
                         fake.fail("Connection refused", true);
                 },
                 SendMailOutcome::Kind::Failed, 5, "Server Busy. Please try again later."}),
    [](const ::testing::TestParamInfo<SendCase>& row) { return std::string(row.param.name); });

TEST_F(SendMailTest, WithoutAttachmentOnlySevenPartsAndEmptyTokenStillSent)
{
    // Without GMAIL_AT in the cookie the token is empty. The "at" part is sent all the same, as is
    // the empty "cc", so the parts keep their positions.
    dm->CookieString = "SID=s1;TZ=-480";
    message.Cc = "";
    transport->answer(kAccepted);
    EXPECT_TRUE(SendMail(*dm, message).completed());
    ASSERT_EQ(transport->exchanges.size(), 1u);
    const auto& parts = transport->exchanges[0].request.multipart;
    ASSERT_EQ(parts.size(), 7u);
    EXPECT_EQ(parts[4].name, "cc");
    EXPECT_EQ(parts[6].name, "at");
    EXPECT_EQ(parts[6].data, "");
}

constexpr const char* kAsked = "0123456789abcdef0123456789abcdef";

// The answer to "was this compose id taken?": only the service's own answer about this very id
// says taken or not taken; anything else leaves it unknown, so the message is neither posted
// again nor dropped.
TEST_F(SendMailTest, AskSentReadsOnlyAnAnswerAboutThisId)
{
    const std::string id = kAsked;
    struct Case
    {
        const char* name;
        std::function<void(FakeTransport&)> script;
        AskSentOutcome::Kind kind;
        std::string threadId;
    };
    const Case cases[] = {
        {"taken",
         [&](FakeTransport& f) {
             f.answer(HttpAnswer({}, "D([\"sr\",\"" + id + "\",1,\"Your message has been sent.\",\"f00d\"]);"));
         },
         AskSentOutcome::Kind::Taken, "f00d"},
        {"not taken",
         [&](FakeTransport& f) {
             f.answer(HttpAnswer({}, "D([\"sr\",\"" + id + "\",0,\"No message.\",\"\"]);", "HTTP/1.1 404 N"), 404);
         },
         AskSentOutcome::Kind::NotTaken, ""},
        {"taken, but about another id",
         [](FakeTransport& f) {
             f.answer(HttpAnswer({}, "D([\"sr\",\"1\",1,\"Your message has been sent.\",\"f\"]);"));
         },
         AskSentOutcome::Kind::Failed, ""},
        {"refused, not 404",
         [&](FakeTransport& f) {
             f.answer(HttpAnswer({}, "D([\"sr\",\"" + id + "\",0,\"Bad id.\",\"\"]);", "HTTP/1.1 400 B"), 400);
         },
         AskSentOutcome::Kind::Failed, ""},
        {"a service that does not know the question",
         [](FakeTransport& f) {
             f.answer(HttpAnswer({}, "D([\"ar\",0,\"Unknown request.\"]);", "HTTP/1.1 400 B"), 400);
         },
         AskSentOutcome::Kind::Failed, ""},
        {"404 page without an answer",
         [](FakeTransport& f) { f.answer(HttpAnswer({}, "<h1>Not found</h1>", "HTTP/1.1 404 N"), 404); },
         AskSentOutcome::Kind::Failed, ""},
        {"sign-in box",
         [](FakeTransport& f) {
             f.answerFrom("https://accounts.test/accounts/ServiceLoginBox?service=mail&continue=x",
                          HttpAnswer({}, "<form>Sign in</form>"));
         },
         AskSentOutcome::Kind::SignedOut, ""},
        {"connection dropped", [](FakeTransport& f) { f.fail("Connection reset by peer", false, 56); },
         AskSentOutcome::Kind::Failed, ""},
    };
    for (const Case& c : cases) {
        transport->exchanges.clear();
        c.script(*transport);
        const AskSentOutcome outcome = AskSent(*dm, id);
        EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.text;
        EXPECT_EQ(outcome.threadId, c.threadId) << c.name;
        EXPECT_FALSE(outcome.text.empty()) << c.name;
        ASSERT_EQ(transport->exchanges.size(), 1u) << c.name;
        EXPECT_EQ(transport->exchanges[0].request.url, "https://mail.test/gmail?view=sr&cmid=" + id) << c.name;
        EXPECT_EQ(transport->exchanges[0].request.cookie, dm->CookieString) << c.name;
        EXPECT_FALSE(transport->exchanges[0].request.post) << c.name;
    }
    EXPECT_EQ(transport->pending(), 0u);

    dm->Connected = false;
    transport->exchanges.clear();
    EXPECT_EQ(AskSent(*dm, id).kind, AskSentOutcome::Kind::Failed);
    EXPECT_TRUE(transport->exchanges.empty());
}

} // namespace
} // namespace tarnbox::protocol
