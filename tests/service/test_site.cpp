// The HTTP side: invitation answers in their order, the history page and the archive.
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <gtest/gtest.h>
#include <zip.h>

using namespace tarnbox::testing;

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts its own server on its
// own database. Invites, settings and faults left by one test cannot reach the next.
class Site : public ::testing::Test
{
protected:
    static ServiceProcess::Options options()
    {
        ServiceProcess::Options o;
        // These tests ask only for site pages, so the database needs none of the 300 mail threads
        // that the options give by default.
        o.demoThreads = 0;
        return o;
    }
    ServiceProcess service{options()};
    TestHttp http;
    std::string url(const std::string& path) const { return "http://" + service.siteHost() + path; }

    // The cookie is passed whole, as "gmo=value". A wrong status is recorded as a failure but does
    // not stop the test, so the caller still gets the body to search.
    std::string poll(const std::string& cookie, const std::string& address) const
    {
        const HttpResult r = http.post(url("/gmailomatic.php"), "email=" + address, cookie);
        EXPECT_EQ(r.status, 200);
        return r.body;
    }
};

TEST_F(Site, InvitationAnswersFollowTheirRules)
{
    // A long interval while the flood rule is checked, so a slow machine cannot outwait it; none after.
    ASSERT_EQ(service.runTool({"set", "invite-interval", "60"}), 0);
    // The served address is given in mixed case and polled below in lower case, which shows that
    // the match ignores case.
    ASSERT_EQ(service.runTool({"invites", "--free", "0", "--served", "Taken@Example.com"}), 0);
    const HttpResult page = http.get(url("/gmailomatic.php"));
    ASSERT_EQ(page.status, 200);
    const std::string cookie = "gmo=" + page.cookie("gmo");
    // "gmo=" is 4 characters and its value 32. A page without the cookie would leave only the 4,
    // so the test stops here and not at a puzzling later answer.
    ASSERT_EQ(cookie.size(), 4u + 32u);

    EXPECT_NE(poll(cookie, "ann@example.com").find("not enough invites available"), std::string::npos);
    ASSERT_EQ(service.runTool({"invites", "--free", "2"}), 0);
    // Two invites are free by now, yet the answer is still the flood warning: the interval is
    // checked before the stock, and the poll that found no invites counted towards it.
    EXPECT_NE(poll(cookie, "ann@example.com").find("flood"), std::string::npos); // polled again at once
    // A cookie value that did not come from the page gets the flood warning even on its first use.
    EXPECT_NE(poll("gmo=unknown", "ann@example.com").find("flood"), std::string::npos);

    ASSERT_EQ(service.runTool({"set", "invite-interval", "0"}), 0);
    const std::string already = poll(cookie, "taken@example.com");
    EXPECT_NE(already.find("Our records show that we've already sent you an invite"), std::string::npos);

    const std::string malformed = poll(cookie, "not-an-address");
    EXPECT_NE(malformed.find("Error"), std::string::npos);

    // The posted address is never echoed: a word in it must not change the reader's verdict.
    const std::string granted = poll(cookie, "flood.Error+x@example.com");
    for (const char* word : {"not enough invites available", "flood", "Our records show", "Error"}) {
        EXPECT_EQ(granted.find(word), std::string::npos) << word << " in " << granted;
    }
    std::string out;
    ASSERT_EQ(service.runTool({"invites", "--list"}, &out), 0);
    // Two were free and one was granted. The polls for the served and the malformed address took
    // none.
    EXPECT_NE(out.find("invites-free=1"), std::string::npos);
    EXPECT_NE(out.find("served flood.error+x@example.com"), std::string::npos) << out;

    EXPECT_NE(poll(cookie, "Flood.Error+x@example.com").find("Our records show that we"), std::string::npos);
}

TEST_F(Site, InvitationFaultsSpoilOnlyTheAnswersAskedFor)
{
    ASSERT_EQ(service.runTool({"set", "invite-interval", "0"}), 0);
    ASSERT_EQ(service.runTool({"invites", "--free", "5", "--served", "taken@example.com"}), 0);
    const std::string cookie = "gmo=" + http.get(url("/gmailomatic.php")).cookie("gmo");

    // The flood warning for as many polls as asked, then the rules again.
    service.setFault("invite-flood", 2);
    EXPECT_NE(poll(cookie, "taken@example.com").find("flood"), std::string::npos);
    EXPECT_NE(poll(cookie, "taken@example.com").find("flood"), std::string::npos);
    // The text searched for ends just after the apostrophe, so this also pins the plain ASCII one.
    EXPECT_NE(poll(cookie, "taken@example.com").find("Our records show that we'"), std::string::npos);

    const struct
    {
        int value;
        const char* spelt;
    } quotes[] = {{1, "we\u2019ve"}, {2, "we&#39;ve"}, {3, "we&rsquo;ve"}};
    for (const auto& q : quotes) {
        // A count of 1 is used up by the poll that follows, so each turn sees only its own
        // spelling and the poll after the loop gets the plain one again.
        service.setFault("invite-apostrophe", 1, q.value);
        EXPECT_NE(poll(cookie, "taken@example.com").find(q.spelt), std::string::npos) << q.value;
    }
    EXPECT_NE(poll(cookie, "taken@example.com").find("we've"), std::string::npos);
}

TEST_F(Site, HistoryPageStartsWithTheBannerAndArchiveIsReal)
{
    for (const std::string banner : {"Brisklet 0.5 Build 22, Released: 11.25.2004 ", "Brisklet 0.6 Build 30"}) {
        // The first turn sets nothing and so checks the banner the service starts with; the second
        // checks that a changed banner reaches both the page and the archive.
        if (banner.find("0.6") != std::string::npos) {
            ASSERT_EQ(service.runTool({"set", "banner", banner}), 0);
        }
        const HttpResult page = http.get(url("/history.htm"));
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(page.body.substr(0, page.body.find('\n')), banner + "<br>"); // no blank between them
        EXPECT_NE(page.body.find("Change log"), std::string::npos);

        const HttpResult zipFile = http.get(url("/Tarnbox.zip"));
        ASSERT_EQ(zipFile.status, 200);
        zip_error_t error;
        zip_error_init(&error);
        // The 0 leaves the bytes with zipFile, which has to outlive the archive that reads from
        // them.
        zip_source_t* src = zip_source_buffer_create(zipFile.body.data(), zipFile.body.size(), 0, &error);
        ASSERT_NE(src, nullptr);
        // ZIP_CHECKCONS makes the opening fail on an inconsistent archive. Once it succeeds, the
        // archive owns the source, so only the archive is closed below.
        zip_t* archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        ASSERT_NE(archive, nullptr);
        EXPECT_GE(zip_get_num_entries(archive, 0), 2);
        zip_file_t* f = zip_fopen(archive, "Tarnbox/history.txt", 0);
        ASSERT_NE(f, nullptr);
        char buf[256] = {};
        const zip_int64_t n = zip_fread(f, buf, sizeof buf - 1);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind(banner, 0), 0u);
        zip_fclose(f);
        zip_close(archive);
    }
    // The page's first line has to be the whole banner, so the tool must refuse one with a line
    // break.
    EXPECT_NE(service.runTool({"set", "banner", "two\nlines"}), 0);
}

} // namespace
