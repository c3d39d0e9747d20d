// tarnbox-cli send with Bcc and several files (packed into one archive, or each as it is), its
// address check, and the contacts commands, against a real tarnbox-service.
#include "CliFixture.h"

#include <zip.h>

#include <algorithm>
#include <chrono>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tarnbox::testing::CliFixture;
using tarnbox::testing::CliRun;
using tarnbox::testing::ReadFileBytes;
using tarnbox::testing::ServiceProcess;
using tarnbox::testing::WriteFileBytes;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Reads an archive into pairs of name and content, in the order the archive stores them, so a
// comparison checks the order too. An archive that can't be opened gives an empty list, which then
// shows up as a mismatch in the caller.
Entries ZipEntriesOf(const fs::path& path)
{
    Entries entries;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
    if (archive == nullptr)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer gets the entry's uncompressed size, so a single read can take the whole
        // content.
        std::string content(static_cast<std::size_t>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, content.data(), st.size);
        zip_fclose(f);
        // The name is copied into a string here because st.name points into memory owned by the
        // archive, which is released after the loop.
        entries.emplace_back(st.name, std::move(content));
    }
    // Closes the archive without writing anything back, which suits one opened read-only.
    zip_discard(archive);
    return entries;
}

// Sends mail between the two accounts of one shared service and reads the result back as the
// recipient. Messages stay in the mailboxes from test to test, so a test finds its own by a
// subject from Unique, which CardOf then looks up.
class CliCompose : public CliFixture
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 5;
        service = std::make_unique<ServiceProcess>(options);
    }

    // Appends the steady clock's tick count, so the packed and the as-is message get different
    // subjects and neither can be taken for a message sent earlier.
    static std::string Unique(const std::string& text)
    {
        return text + " " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }

    // The card of the message with this subject in the account's inbox.
    json CardOf(const fs::path& ini, const std::string& subject, std::string* threadId)
    {
        const std::vector<json> inbox = list(ini);
        const auto found =
            std::find_if(inbox.begin(), inbox.end(), [&](const json& line) { return line.at("subject") == subject; });
        // The empty braces make a JSON null, which callers test with is_null. The thread id is
        // left untouched in this case, so it may be used only after that test.
        if (found == inbox.end())
            return {};
        *threadId = found->at("threadId");
        // Returns the first card of the conversation. That is the sent message as long as the
        // thread holds no other, which the unique subject is there to ensure.
        const CliRun shown = run({"--settings", ini.string(), "show", *threadId});
        for (const json& line : shown.lines())
            if (line.at("kind") == "card")
                return line;
        return {};
    }
};

TEST_F(CliCompose, SeveralFilesArriveAsOneArchiveOrEachAsItWas)
{
    // Mixes CR LF, a bare LF and non-ASCII bytes, so that a conversion of line endings or
    // character set on the way would change the content.
    const std::string menu = "Soup\r\nBread\n\xC3\xA9t\xC3\xA9\n";
    std::string photo(4096, '\0');
    // Fills the picture with 3, 10, 17 and so on, modulo 256. As 7 is odd, all 256 byte values
    // occur within the first 256 bytes, zero and the line-ending bytes among them, so a transfer
    // that treats the file as text would be noticed.
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<char>(i * 7 + 3);
    for (const char* folder : {"a", "b", "c"})
        fs::create_directories(home / folder);
    WriteFileBytes(home / "a" / "menu.txt", menu);
    WriteFileBytes(home / "b" / "photo.png", photo);
    WriteFileBytes(home / "c" / "menu.txt", "second menu"); // the same name from another folder
    const fs::path demoIni = settings("demo", "tarnbox");
    const fs::path friendIni = settings(ServiceProcess::kOtherUser, "tarnbox");

    struct Mode
    {
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::pair<std::string, std::string>> arrives; // name, type
    };
    // Packed, the three files arrive as one attachment with a .png name and an image type,
    // although its content is opened as a ZIP archive further down. As they are, they keep their
    // names, types and order, and menu.txt simply appears twice.
    const Mode modes[] = {
        {"packed", {}, {{"menu.txt.png", "image/png"}}},
        {"as-is", {"--as-is"}, {{"menu.txt", "text/plain"}, {"photo.png", "image/png"}, {"menu.txt", "text/plain"}}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        const std::string subject = Unique(std::string("Files ") + mode.name);
        // The sender is also the Bcc recipient, so two accounts are enough to see both sides. The
        // order of the --attach options is the order expected on arrival and inside the archive.
        std::vector<std::string> args = {"--settings",
                                         demoIni.string(),
                                         "send",
                                         "--to",
                                         ServiceProcess::otherAddress(),
                                         "--bcc",
                                         ServiceProcess::demoAddress(),
                                         "--subject",
                                         subject,
                                         "--attach",
                                         (home / "a" / "menu.txt").string(),
                                         "--attach",
                                         (home / "b" / "photo.png").string(),
                                         "--attach",
                                         (home / "c" / "menu.txt").string()};
        args.insert(args.end(), mode.extra.begin(), mode.extra.end());
        const CliRun sent = run(args, "body\n");
        ASSERT_EQ(sent.rc, 0) << sent.err;
        // Holds for both modes: neither the archive nor a copy of a single file may stay in the
        // temporary folder.
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "a file to send was left behind";

        std::string thread;
        const json card = CardOf(friendIni, subject, &thread);
        ASSERT_FALSE(card.is_null()) << "not delivered";
        // The Bcc recipient got it too, and is named nowhere in what the others got.
        std::string own;
        // Looks in the sender's own inbox. The thread id is asked for only because CardOf needs
        // somewhere to put it.
        EXPECT_FALSE(CardOf(demoIni, subject, &own).is_null()) << "the Bcc copy did not arrive";
        EXPECT_EQ(card.dump().find(ServiceProcess::demoAddress() + "\",\"cc"), std::string::npos);
        // To and Cc are checked one by one. The card's from and address are left out, since the
        // hidden recipient is the sender here and is rightly named there.
        EXPECT_EQ(card.at("to").get<std::string>().find(ServiceProcess::demoAddress()), std::string::npos);
        EXPECT_EQ(card.at("cc").get<std::string>().find(ServiceProcess::demoAddress()), std::string::npos);

        const json& files = card.at("attachments");
        // Must stop the test on a mismatch, because the loop uses the same index for the expected
        // list.
        ASSERT_EQ(files.size(), mode.arrives.size()) << card.dump();
        std::vector<std::string> saved;
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].at("name"), mode.arrives[i].first);
            EXPECT_EQ(files[i].at("type"), mode.arrives[i].second);
            // The index in the name, as in saved-as-is0 and saved-as-is2, keeps the two files
            // called menu.txt from overwriting each other. The attachment is asked for by its id
            // for the same reason.
            const fs::path target = home / ("saved-" + std::string(mode.name) + std::to_string(i));
            const CliRun save =
                run({"--settings", friendIni.string(), "save", thread, files[i].at("id"), target.string()});
            ASSERT_EQ(save.rc, 0) << save.err;
            saved.push_back(ReadFileBytes(target));
        }
        // No extra option means the packed mode, whose one attachment the loop saved as
        // saved-packed0. Inside the archive the second menu.txt is renamed to menu (2).txt, with
        // the number ahead of the extension, so that unpacking loses neither file.
        if (mode.extra.empty()) {
            fs::path archive = home / "saved-packed0";
            EXPECT_EQ(ZipEntriesOf(archive),
                      (Entries{{"menu.txt", menu}, {"photo.png", photo}, {"menu (2).txt", "second menu"}}));
        } else {
            EXPECT_EQ(saved, (std::vector<std::string>{menu, photo, "second menu"}));
        }
    }
}

TEST_F(CliCompose, AnAddressThatCannotBeOneExitsTwoAndPostsNothing)
{
    const fs::path ini = settings("demo", "tarnbox");
    const std::size_t logged = ReadFileBytes(service->logPath()).size();
    // One bad address each in To, Cc and Bcc. The last two rows have a good To, so the check can't
    // stop at the first field. In the third row the space inside the angle brackets is the
    // mistake, and the message quotes the whole value as typed.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--to", "bob@"}, "'bob@' is not an e-mail address."},
        {{"--to", ServiceProcess::otherAddress(), "--cc", "friend"}, "'friend' is not an e-mail address."},
        {{"--to", ServiceProcess::otherAddress(), "--bcc", "Ann <ann smith@example.org>"},
         "'Ann <ann smith@example.org>' is not an e-mail address."},
    };
    for (const auto& [fields, message] : cases) {
        std::vector<std::string> args = {"--settings", ini.string(), "send", "--subject", Unique("Never sent")};
        args.insert(args.end(), fields.begin(), fields.end());
        const CliRun refused = run(args, "body\n");
        EXPECT_EQ(refused.rc, 2) << refused.err;
        // The newline is part of the expected start, so the message must make up the entire first
        // line; more text may follow it.
        EXPECT_TRUE(refused.err.starts_with("tarnbox-cli: " + message + "\n")) << refused.err;
    }
    const std::string log = ReadFileBytes(service->logPath()).substr(logged);
    EXPECT_EQ(log.find("POST /gmail"), std::string::npos) << log;
}

TEST_F(CliCompose, ContactsAreAddedListedAndDeleted)
{
    const fs::path ini = settings("demo", "tarnbox");
    // Runs the contacts command anew on each call, so the checks after an add or a delete see the
    // current state.
    const auto contacts = [&] {
        const CliRun listed = run({"--settings", ini.string(), "contacts"});
        EXPECT_EQ(listed.rc, 0) << listed.err;
        return listed.lines();
    };
    // Gives the contact line with this address, or a JSON null if there is none. The return type
    // is spelled out because the two return statements would not agree on one.
    const auto named = [](const std::vector<json>& lines, const std::string& address) -> json {
        for (const json& line : lines)
            if (line.at("kind") == "contact" && line.at("address") == address)
                return line;
        return {};
    };

    // The quotation marks in the name must survive the trip to the service and the JSON output. A
    // new contact starts with mailed at 0 and has no lastMailed key at all, instead of an empty
    // one.
    const CliRun added = run({"--settings", ini.string(), "contact-add", "Ann \"Nan\" Example", "ann@example.org"});
    ASSERT_EQ(added.rc, 0) << added.err;
    const json ann = named(contacts(), "ann@example.org");
    ASSERT_FALSE(ann.is_null());
    EXPECT_EQ(ann.at("name"), "Ann \"Nan\" Example");
    EXPECT_EQ(ann.at("mailed"), 0);
    EXPECT_FALSE(ann.contains("lastMailed"));

    // The name differs and the address is the same, so it is the address that makes a contact
    // unique. This refusal comes with exit code 1, whereas the malformed address after it counts
    // as a usage error with exit code 2.
    const CliRun again = run({"--settings", ini.string(), "contact-add", "Ann", "ann@example.org"});
    EXPECT_EQ(again.rc, 1);
    EXPECT_EQ(again.err, "tarnbox-cli: refused: That address is already in your contacts.\n");
    EXPECT_EQ(run({"--settings", ini.string(), "contact-add", "Bob", "bob@"}).rc, 2);

    ASSERT_EQ(run({"--settings", ini.string(), "contact-delete", "ann@example.org"}).rc, 0);
    EXPECT_TRUE(named(contacts(), "ann@example.org").is_null());
    // Deleting the same address again is a failure, not a silent success.
    EXPECT_EQ(run({"--settings", ini.string(), "contact-delete", "ann@example.org"}).rc, 1);
}

} // namespace
