// Contacts: kept per account, changed only through the contact form with the session's token,
// never reachable from another account, and every send counts its recipients.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnbox::testing;

namespace {

// Starts one service process for the whole suite and plays two signed-in accounts, demo and other,
// against its contacts page. Writes go out through contactForm or Mailbox::send; the contacts are
// then read back with contactsOf and looked up with find, so a test judges what the service lists
// as well as what it answered. Contacts stay in the service from one test to the next: the first
// test needs other's list to be empty, and the second puts an entry in it.
std::unique_ptr<ServiceProcess> service;
std::unique_ptr<Mailbox> demo;
std::unique_ptr<Mailbox> other;

struct Kept
{
    std::string address, name;
    std::int64_t times = 0, last = 0;
};

// The contacts page read strictly: its count must match the contacts it lists.
std::vector<Kept> contactsOf(const Mailbox& box)
{
    const HttpResult page = box.http().get(box.url("?view=cl"), box.login().cookie);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(cleanUtf8(page.body));
    const auto packs = readPacks(page.body);
    const auto head = packsOf(packs, "cls");
    // The cls pack carries the count. If it is missing, the comparison at the end is made against
    // an empty string and fails as well, since a number never prints as nothing.
    EXPECT_EQ(head.size(), 1u);
    std::vector<Kept> out;
    for (const ReadPack& p : packsOf(packs, "co")) {
        // Item 0 of the literal is the type name, so address, name, times and last sit at 1 to 4.
        // A pack that is too short makes at() throw and a count that is no number makes stoll
        // throw; either one fails the test.
        const Literal l = parsePack(p);
        out.push_back(
            {l.items.at(1).text, l.items.at(2).text, std::stoll(l.items.at(3).text), std::stoll(l.items.at(4).text)});
    }
    EXPECT_EQ(std::to_string(out.size()), head.empty() ? "" : parsePack(head[0]).items.at(1).text);
    return out;
}

// Compares the address exactly, case included, and gives null when nothing matches. The pointer
// leads into the caller's vector, so that vector must stay alive for as long as the result is
// read.
const Kept* find(const std::vector<Kept>& kept, const std::string& address)
{
    for (const Kept& k : kept)
        if (k.address == address)
            return &k;
    return nullptr;
}

// The fields must already be form-encoded, as only the token is escaped here. Session and token
// are passed separately, which lets a test pair a valid cookie with a wrong token.
HttpResult contactForm(const Mailbox& box, const std::string& fields, const std::string& token)
{
    return box.http().post(box.url("?view=cl"), fields + "&at=" + TestHttp::escape(token), box.login().cookie);
}

std::string answerMessage(const HttpResult& r)
{
    const auto ar = packsOf(readPacks(r.body), "ar");
    // Without an ar pack the text returned matches no expected message, so a missing answer shows
    // up as a readable mismatch.
    return ar.empty() ? "(no ar pack)" : parsePack(ar[0]).items.at(2).text;
}

class Contacts : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 5;
        // The mailboxes are built on the running service, so it has to exist first; teardown lets
        // go of them before it stops the service.
        service = std::make_unique<ServiceProcess>(options);
        demo = std::make_unique<Mailbox>(*service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
        other = std::make_unique<Mailbox>(*service, ServiceProcess::kOtherUser, ServiceProcess::kOtherPassword);
    }
    static void TearDownTestSuite()
    {
        demo.reset();
        other.reset();
        service.reset();
    }
};

// Mixes a closing script tag, HTML tags, both kinds of quote, a backslash, text shaped like a
// D([...]) call and a three-byte UTF-8 character. The name must come back byte for byte, so
// escaping on the way in or out may not alter it.
const std::string kHostile = "</script><b>\"Ann\"</b>\\'); D([\"t\",[\"x\"]]); \xE2\x9C\x93";

struct Step
{
    const char* what;
    bool asOther; // posted by the other account, with its own token
    std::string fields;
    int status;
    std::string message; // the ar pack's message; empty: not checked
    std::string address; // afterwards: this address is in demo's contacts ...
    std::string name;    // ... under this name
    std::string gone;    // afterwards: this address is not in demo's contacts
};

TEST_F(Contacts, FormAddsEditsDeletesAndRefusesWhatItMust)
{
    const auto e = [](const std::string& s) { return TestHttp::escape(s); };
    const Step steps[] = {
        {"add", false, "act=ca&name=Ann%20Example&email=ann@example.org", 200, "The contact has been added.",
         "ann@example.org", "Ann Example", ""},
        {"add again, other case", false, "act=ca&name=Ann&email=ANN@example.org", 409, "", "ann@example.org",
         "Ann Example", ""},
        {"hostile name kept as written", false, "act=ca&name=" + e(kHostile) + "&email=bob@example.org", 200, "",
         "bob@example.org", kHostile, ""},
        {"control character", false, "act=ca&name=a%01b&email=cy@example.org", 400, "", "", "", "cy@example.org"},
        {"name too long", false, "act=ca&name=" + std::string(101, 'n') + "&email=cy@example.org", 400, "", "", "",
         "cy@example.org"},
        {"not UTF-8", false, "act=ca&name=%FF%FE&email=cy@example.org", 400, "", "", "", "cy@example.org"},
        {"not an address", false, "act=ca&name=Bob&email=bob@", 400, "'bob@' is not an e-mail address.", "", "", ""},
        {"another account cannot edit", true, "act=ce&old=ann@example.org&name=Mallory&email=m@example.org", 404, "",
         "ann@example.org", "Ann Example", "m@example.org"},
        {"another account cannot delete", true, "act=cd&email=ann@example.org", 404, "", "ann@example.org",
         "Ann Example", ""},
        {"edit", false, "act=ce&old=ann@example.org&name=Ann%20E.&email=ann.e@example.org", 200,
         "The contact has been changed.", "ann.e@example.org", "Ann E.", "ann@example.org"},
        {"edit onto another contact's address", false, "act=ce&old=ann.e@example.org&name=X&email=bob@example.org", 409,
         "", "ann.e@example.org", "Ann E.", ""},
        {"edit one not there", false, "act=ce&old=zed@example.org&name=Zed&email=zed@example.org", 404, "", "", "",
         "zed@example.org"},
        {"delete", false, "act=cd&email=ann.e@example.org", 200, "The contact has been deleted.", "", "",
         "ann.e@example.org"},
        {"delete again", false, "act=cd&email=ann.e@example.org", 404, "", "", "", "ann.e@example.org"},
        {"unknown act", false, "act=zz&email=x@example.org", 400, "Unknown action.", "", "", ""},
    };
    for (const Step& step : steps) {
        const Mailbox& who = step.asOther ? *other : *demo;
        // Each account posts with its own valid token, so other's edit and delete fail with 404
        // for a contact it does not have, not with 403 for the token.
        const HttpResult r = contactForm(who, step.fields, who.login().token);
        EXPECT_EQ(r.status, step.status) << step.what << ": " << r.body;
        if (!step.message.empty()) {
            EXPECT_EQ(answerMessage(r), step.message) << step.what;
        }
        // Read from demo's side whoever posted, so a write by other that reached demo's contacts
        // would show.
        const auto kept = contactsOf(*demo);
        if (!step.address.empty()) {
            const Kept* k = find(kept, step.address);
            ASSERT_NE(k, nullptr) << step.what;
            EXPECT_EQ(k->name, step.name) << step.what;
        }
        if (!step.gone.empty()) {
            EXPECT_EQ(find(kept, step.gone), nullptr) << step.what;
        }
    }
    // Holds only while other has no contacts of its own, so nothing that adds one may run before
    // this.
    EXPECT_TRUE(contactsOf(*other).empty()); // nothing of demo's leaked into friend's list

    // A token one character off, none, or no session: refused, nothing changed.
    std::string near = demo->login().token;
    // Puts in a character that is sure to differ: 0 becomes 1, and anything else becomes 0. The
    // length stays the same, so only the value is wrong.
    near[0] = near[0] == '0' ? '1' : '0';
    for (const std::string& token : {std::string(), near}) {
        EXPECT_EQ(contactForm(*demo, "act=ca&name=T&email=t@example.org", token).status, 403);
    }
    // No cookie goes with this post, so the answer is 401 for the missing session and not the 403
    // of a bad token.
    EXPECT_EQ(demo->http().post(demo->url("?view=cl"), "act=ca&name=T&email=t@example.org&at=x").status, 401);
    EXPECT_EQ(find(contactsOf(*demo), "t@example.org"), nullptr);
}

TEST_F(Contacts, SendsCountTheirRecipientsAndASenderCanBeAdded)
{
    // The count is compared with this earlier reading, because the address may already be among
    // demo's contacts; if it is not, counting starts at 0.
    const auto before = contactsOf(*demo);
    const Kept* had = find(before, "carol@example.net");
    const std::int64_t times = had ? had->times : 0;
    ASSERT_EQ(demo->send("Carol <carol@example.net>, friend", "Contacts one", "x", {{"bcc", "dan@example.net", "", ""}})
                  .status,
              200);
    ASSERT_EQ(demo->send("carol@example.net", "Contacts two", "x").status, 200);
    const auto after = contactsOf(*demo);
    const Kept* carol = find(after, "carol@example.net");
    ASSERT_NE(carol, nullptr);
    // The second send gave the bare address, and that must not wipe the name learnt from the
    // first.
    EXPECT_EQ(carol->name, "Carol");
    EXPECT_EQ(carol->times, times + 2);
    EXPECT_GT(carol->last, 0);
    ASSERT_NE(find(after, "dan@example.net"), nullptr);       // Bcc recipients are written to as well
    const Kept* local = find(after, "friend@mail.localhost"); // a bare account name, spelt out
    ASSERT_NE(local, nullptr);
    // No earlier count was taken for this address, so only a lower bound can be checked.
    EXPECT_GE(local->times, 1);

    // friend adds the sender of the message it received; demo cannot name friend's message.
    const auto inbox = other->threads("inbox");
    const Literal* received = Mailbox::findBySubject(inbox, "Contacts one");
    ASSERT_NE(received, nullptr);
    // Item 10 of a listed thread is a message id, here that of the copy in friend's mailbox.
    const std::string messageId = received->items[10].text;
    EXPECT_EQ(contactForm(*demo, "act=cs&m=" + messageId, demo->login().token).status, 404);
    const HttpResult added = contactForm(*other, "act=cs&m=" + messageId, other->login().token);
    EXPECT_EQ(added.status, 200) << added.body;
    const auto friends = contactsOf(*other);
    const Kept* sender = find(friends, "demo@mail.localhost");
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->times, 0); // added, never written to
}

} // namespace
