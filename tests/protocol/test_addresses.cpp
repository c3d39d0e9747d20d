// Recipient fields checked before a send, content types of files sent as they are, and the
// contacts page read whole or not at all.
#include "protocol/Addresses.h"
#include "protocol/Contacts.h"
#include "protocol/ContentTypes.h"

#include <gtest/gtest.h>

namespace tarnbox::protocol {
namespace {

// One recipient field and the verdict expected for it.
struct FieldCase
{
    const char* field;
    const char* bad; // the entry named in the message; nullptr: accepted
};

class AddressCheck : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(AddressCheck, NamesTheFirstEntryThatCannotBeAnAddress)
{
    const FieldCase c = GetParam();
    const auto bad = BadAddressEntry(c.field);
    // The message dereferences bad, which is fine because GoogleTest evaluates it only when the
    // expectation fails, and then bad holds an entry.
    if (c.bad == nullptr)
        EXPECT_FALSE(bad) << c.field << " refused as " << *bad;
    else
        EXPECT_EQ(bad.value_or("(accepted)"), c.bad) << c.field;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AddressCheck,
    ::testing::Values(FieldCase{"bob@example.org", nullptr}, FieldCase{"Bob <bob@example.org>", nullptr},
                      FieldCase{"\"Doe, Jane\" <jane@example.org>, ann@mail.localhost", nullptr},
                      FieldCase{"ann@example.org; bob@example.org,", nullptr}, FieldCase{"", nullptr},
                      FieldCase{"  ,  ", nullptr}, FieldCase{"bob@", "bob@"}, FieldCase{"@example.org", "@example.org"},
                      FieldCase{"bob", "bob"}, FieldCase{"bob smith@example.org", "bob smith@example.org"},
                      FieldCase{"ann@example.org, bob@", "bob@"}, FieldCase{"a@b@example.org", "a@b@example.org"},
                      FieldCase{"Bob <bob@>", "Bob <bob@>"}, FieldCase{"Bob <bob@example.org", "Bob <bob@example.org"},
                      FieldCase{"bob@example..org", "bob@example..org"}, FieldCase{"bob@.org", "bob@.org"},
                      FieldCase{"Bob <>", "Bob <>"}, FieldCase{"bob@exa\tmple.org", "bob@exa\tmple.org"}));

TEST(AddressCheck, TheMessageQuotesTheEntry)
{
    EXPECT_EQ(NotAnAddressText("bob@"), "'bob@' is not an e-mail address.");
    EXPECT_EQ(SplitAddressList("\"Doe, Jane\" <j@x.org>, b@x.org"),
              (std::vector<std::string>{"\"Doe, Jane\" <j@x.org>", "b@x.org"}));
    EXPECT_EQ(EntryAddress("\"Doe, Jane\" <j@x.org>"), "j@x.org");
}

TEST(ContentTypes, ByExtensionInAnyCase)
{
    EXPECT_EQ(ContentTypeOf("menu.txt"), "text/plain");
    EXPECT_EQ(ContentTypeOf("Photo.JPG"), "image/jpeg");
    // Only the last extension counts: .gz decides here, not .tar.
    EXPECT_EQ(ContentTypeOf("plan.tar.gz"), "application/gzip");
    // A name with no extension, an unknown extension and an empty name all fall back on the
    // generic type.
    for (const char* unknown : {"README", ".bashrc", "x.unknownext", ""})
        EXPECT_EQ(ContentTypeOf(unknown), "application/octet-stream") << unknown;
}

// A page as a fetch hands it on: its lines joined with nothing between them.
std::string Page(const std::string& packs)
{
    std::string page = "<html><script><!--\nD([\"v\",\"0\"]\n);\n" + packs + "D(['e'])\n//--></script></html>";
    // The packs are written with line breaks for reading; erasing them turns "0]\n);" into "0]);",
    // the unbroken end of a pack.
    std::erase(page, '\n');
    return page;
}

TEST(ReadContacts, EveryContactOrNone)
{
    // The first number of the "cls" pack is how many "co" packs must follow. Each "co" gives the
    // address before the name, while Contact holds the name first, and an empty name is allowed.
    const auto two =
        ReadContacts(Page("D([\"cls\",2,0]\n);\nD([\"co\",\"ann@x.org\",\"Ann \\\"A\\\"\",3,1700000000,0]\n);"
                          "\nD([\"co\",\"bob@x.org\",\"\",0,0,0]\n);\n"));
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (std::vector<Contact>{{"Ann \"A\"", "ann@x.org", 3, 1700000000}, {"", "bob@x.org", 0, 0}}));
    const auto none = ReadContacts(Page("D([\"cls\",0,0]\n);\n"));
    // A count of 0 gives an empty list, which callers can tell from the missing value of an
    // unreadable page.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Each page breaks one rule. The second announces 2 contacts and brings 1, so even the good
    // one is not returned.
    const std::string cut[] = {
        Page(""),                                                                  // not a contacts page
        Page("D([\"cls\",2,0]\n);\nD([\"co\",\"ann@x.org\",\"Ann\",1,1,0]\n);\n"), // one missing
        Page("D([\"cls\",1,0]\n);\nD([\"co\",\"\",\"Ann\",1,1,0]\n);\n"),          // no address
        Page("D([\"cls\",1,0]\n);\nD([\"co\",\"ann@x.org\",\"Ann]\n);\n"),         // broken literal
    };
    for (const std::string& page : cut)
        EXPECT_FALSE(ReadContacts(page)) << page;
}

TEST(ContactForm, EveryValueEncoded)
{
    ContactEdit edit;
    edit.kind = ContactEdit::Kind::Edit;
    edit.name = "A&B=C";
    edit.address = "a+b@x.org";
    edit.oldAddress = "old@x.org";
    // Separators inside values are escaped, so "A&B=C" cannot open a new field: & becomes %26, =
    // becomes %3D and + becomes %2B. A value left empty still sends its key, as "m=" shows.
    EXPECT_EQ(ContactForm(edit, "tok"), "act=ce&name=A%26B%3DC&email=a%2Bb%40x.org&old=old%40x.org&m=&at=tok");
}

} // namespace
} // namespace tarnbox::protocol
