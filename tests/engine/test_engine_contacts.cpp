// The contacts operations against the real service: an edit is Done or Refused as the service's
// answer says, the list comes whole, and a page that does not hold it whole fails, never passing
// for fewer contacts.
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnbox {
namespace {

using engine::Outcome;
using Engine = testing::EngineTest;

TEST_F(Engine, ContactsAreEditedAndListedWholeOrNotAtAll)
{
    testing::RecordingListener l;
    engine::Engine e(Config(), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());

    protocol::ContactEdit add;
    add.name = "Ann </b> \"A\"";
    add.address = "ann@engine.example";
    EXPECT_TRUE(l.wait(e.editContact(add)).ok());
    const Outcome again = l.wait(e.editContact(add));
    EXPECT_EQ(again.kind, Outcome::Kind::Refused);
    EXPECT_EQ(again.message, "That address is already in your contacts.");

    const auto listed = e.listContacts();
    ASSERT_TRUE(l.wait(listed).ok());
    const auto contacts = l.contacts(listed);
    const auto ann = std::find_if(contacts.begin(), contacts.end(),
                                  [](const protocol::Contact& c) { return c.address == "ann@engine.example"; });
    ASSERT_NE(ann, contacts.end());
    EXPECT_EQ(ann->name, add.name);

    const std::pair<const char*, Outcome::Reason> faults[] = {
        {"drop-body", Outcome::Reason::Unreachable},
        {"bad-utf8", Outcome::Reason::Unreadable},
        {"http-500", Outcome::Reason::HttpStatus},
    };
    for (const auto& [fault, reason] : faults) {
        SCOPED_TRACE(fault);
        service->setFault(fault, 1, 0, "/gmail");
        const auto cut = e.listContacts();
        const Outcome out = l.wait(cut);
        EXPECT_EQ(out.kind, Outcome::Kind::Failed);
        EXPECT_EQ(out.reason, reason);
        EXPECT_TRUE(l.contacts(cut).empty()) << "a page read in part passed for a list";
        service->clearFaults();
    }
}

} // namespace
} // namespace tarnbox
