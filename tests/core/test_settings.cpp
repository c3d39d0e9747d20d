/*
 * Checks how settings are read from INI text, how they are written back, and how the login values
 * travel through a password store. Two tables drive the pure text functions FindValue and
 * ReplaceValue, where no file is involved. The SettingsFile tests then put IniFile on real files
 * in a temporary folder and look at bytes, permission bits, owner, links and error messages. The
 * LoginSettingsTest fixture adds a password store with its own key folder, so SaveLoginSettings
 * and ReadLoginSettings run from sealing to file and back.
 */
#include "core/LoginSettings.h"
#include "core/PasswordStore.h"
#include "core/Settings.h"
#include "tests/support/Files.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using tarnbox::testing::ReadFileBytes;
using tarnbox::testing::WriteFileBytes;
using namespace tarnbox::core;
namespace fs = std::filesystem;

namespace {

using tarnbox::testing::TempFolder;

// The mask strips the file type, so a regular file with rw------- gives 0600. If stat fails the
// test is marked failed but goes on, and the zeroed struct makes the result 0.
unsigned Mode(const fs::path& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// ---- reading ----

struct ReadCase
{
    const char* name;
    std::string file;
    const char* key;
    std::optional<std::string> expected; // nothing: the key is absent
};

// Each row is looked up in section Login, whatever its text holds. Values are cut at 2047 bytes:
// 3000 x's come back as 2047. In the last row 2046 x's and a two-byte letter make 2048 bytes, and
// cutting at 2047 would leave half a letter, so the whole letter goes and 2046 remain.
const ReadCase kReadCases[] = {
    {"plain", "[Login]\nUsername=bob\n", "Username", "bob"},
    {"names_ignore_case", "[LOGIN]\nuserNAME=bob\n", "Username", "bob"},
    {"blanks_around_value_dropped", "[Login]\nUsername =  \t bob smith \t \n", "Username", "bob smith"},
    {"double_quotes_removed", "[Login]\nUsername=\" bob \"\n", "Username", " bob "},
    {"single_quotes_removed", "[Login]\nUsername='bob'\n", "Username", "bob"},
    {"only_one_pair_removed", "[Login]\nUsername=\"\"bob\"\"\n", "Username", "\"bob\""},
    {"unmatched_quotes_kept", "[Login]\nUsername=\"bob'\n", "Username", "\"bob'"},
    {"lone_quote_kept", "[Login]\nUsername=\"\n", "Username", "\""},
    {"equals_sign_in_value", "[Login]\nPassword=a=b==\n", "Password", "a=b=="},
    {"empty_value_is_not_absent", "[Login]\nTZ=\n", "TZ", ""},
    {"crlf_lines", "[Login]\r\nUsername=bob\r\nTZ=-5\r\n", "TZ", "-5"},
    {"no_final_line_break", "[Login]\nTZ=-5", "TZ", "-5"},
    {"blanks_in_section_header", "  [ Login ]  \nTZ=+3\n", "TZ", "+3"},
    {"first_duplicate_wins", "[Login]\nTZ=+1\nTZ=+2\n", "TZ", "+1"},
    {"other_section_not_read", "[Other]\nTZ=+1\n[Login]\nUsername=x\n", "TZ", std::nullopt},
    {"key_before_any_section", "TZ=+1\n[Login]\n", "TZ", std::nullopt},
    {"comment_is_not_a_key", "[Login]\n;TZ=+1\n# TZ=+2\n", "TZ", std::nullopt},
    {"line_without_equals", "[Login]\nTZ\n", "TZ", std::nullopt},
    {"missing_section", "[Other]\nA=1\n", "Username", std::nullopt},
    {"empty_file", "", "Username", std::nullopt},
    {"only_first_section_of_a_name", "[Login]\nA=1\n[login]\nTZ=+2\n", "TZ", std::nullopt},
    {"long_value_cut", "[Login]\nUsername=" + std::string(3000, 'x') + "\n", "Username", std::string(2047, 'x')},
    {"cut_keeps_whole_characters", "[Login]\nUsername=" + std::string(2046, 'x') + "\xC3\xA9\n", "Username",
     std::string(2046, 'x')},
};

class SettingsRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(SettingsRead, FindsValue)
{
    // An absent key must give an empty optional and an empty value must give "", so the comparison
    // is on the optional itself and keeps the two apart.
    EXPECT_EQ(profile::FindValue(GetParam().file, "Login", GetParam().key), GetParam().expected);
}

// The row's name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SettingsRead, testing::ValuesIn(kReadCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SettingsFile, MissingFileOrSectionReadsDefaults)
{
    TempFolder dir;
    // The store is built straight on a key file with a known path, so the end of the test can
    // check that this path was never created.
    PasswordStore store(std::make_unique<KeyFileStorage>(dir / "password.key"));
    // One path lacks only the file, the other lacks its folder as well. Both must read as defaults
    // without an error.
    for (const fs::path& path : {dir / "setting.ini", dir / "no-folder" / "setting.ini"}) {
        const LoginSettings s = ReadLoginSettings(IniFile(path), store);
        EXPECT_EQ(s.Username, "");
        EXPECT_EQ(s.Password, "");
        EXPECT_EQ(s.TZ, "+8");
        EXPECT_EQ(s.HotKey, "");
        // Reading must not create the file, or a mere look at the settings would leave one behind.
        EXPECT_FALSE(fs::exists(path));
    }
    // Now the file exists but has no Login section. TZ=+1 under Other must not leak through, so
    // the answer is still the default +8.
    WriteFileBytes(dir / "setting.ini", "\xEF\xBB\xBF[Other]\nTZ=+1\n");
    EXPECT_EQ(ReadLoginSettings(IniFile(dir / "setting.ini"), store).TZ, "+8");
    EXPECT_FALSE(fs::exists(dir / "password.key")) << "reading must not make a key";
}

TEST(SettingsFile, ReadsFileWithByteOrderMark)
{
    TempFolder dir;
    // The three-byte mark stands directly before the bracket. Were it taken as part of the line,
    // the Login header would not be recognised and each lookup below would return its fallback.
    WriteFileBytes(dir / "setting.ini", "\xEF\xBB\xBF[Login]\r\nUsername = 'ann' \r\nHotKey=Ctrl+Alt+G\r\n");
    const IniFile ini(dir / "setting.ini");
    // Section and key are asked for in another case than the file's, and the blanks and single
    // quotes around ann are gone.
    EXPECT_EQ(ini.ReadString("login", "USERNAME", "none"), "ann");
    EXPECT_EQ(ini.ReadString("Login", "HotKey", ""), "Ctrl+Alt+G");
    // The section is there but the key is not, so the caller's fallback comes back.
    EXPECT_EQ(ini.ReadString("Login", "TZ", "+8"), "+8");
}

// ---- writing ----

struct WriteCase
{
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
};

// A replaced line keeps the key's spelling but loses its blanks: "  USERNAME = old " becomes
// "USERNAME=new". Added lines take the file's own line ending. Later duplicates of the key are
// removed even from a second section of the same name, whose header stays, so no old password
// survives further down.
const WriteCase kWriteCases[] = {
    {"creates_section_in_empty_file", "", "Username", "bob", "[Login]\nUsername=bob\n"},
    {"replaces_in_place_keeping_everything_else",
     "; Tarnbox\n[Other]\nUsername=keep\n\n[login]\n  USERNAME = old \nTZ=+8\n; note\n[Service]\nA=1\n", "Username",
     "new", "; Tarnbox\n[Other]\nUsername=keep\n\n[login]\nUSERNAME=new\nTZ=+8\n; note\n[Service]\nA=1\n"},
    {"keeps_crlf", "[Login]\r\nUsername=a\r\nTZ=+8\r\n", "TZ", "-5", "[Login]\r\nUsername=a\r\nTZ=-5\r\n"},
    {"adds_key_at_end_of_section_before_blank_lines", "[Login]\nUsername=a\n\n[Other]\nB=2\n", "TZ", "+1",
     "[Login]\nUsername=a\nTZ=+1\n\n[Other]\nB=2\n"},
    {"adds_key_to_empty_last_section_without_line_break", "[Login]", "TZ", "+1", "[Login]\nTZ=+1\n"},
    {"adds_section_after_text_without_line_break", "[Other]\nB=2", "TZ", "+1", "[Other]\nB=2\n[Login]\nTZ=+1\n"},
    {"adds_section_with_file_line_endings", "[Other]\r\nB=2\r\n", "TZ", "+1", "[Other]\r\nB=2\r\n[Login]\r\nTZ=+1\r\n"},
    {"drops_stale_duplicates_of_the_key", "[Login]\nPassword=one\nTZ=+8\nPassword=two\n[LOGIN]\nPassword=three\n",
     "Password", "p", "[Login]\nPassword=p\nTZ=+8\n[LOGIN]\n"},
    {"replaces_last_line_without_line_break", "[Login]\nTZ=+8", "TZ", "+2", "[Login]\nTZ=+2"},
    {"empty_value", "[Login]\nPassword=x\n", "Password", "", "[Login]\nPassword=\n"},
};

class SettingsWrite : public testing::TestWithParam<WriteCase>
{
};

TEST_P(SettingsWrite, ChangesOnlyItsKey)
{
    const auto& row = GetParam();
    // ReplaceValue works on text alone: it takes the whole file and returns the whole new file,
    // which is why each row can state its result byte for byte.
    const std::string after = profile::ReplaceValue(row.before, "Login", row.key, row.value);
    EXPECT_EQ(after, row.after);
    // Reading the result back ties the writer to the reader: the line that was changed must be the
    // one FindValue picks.
    EXPECT_EQ(profile::FindValue(after, "Login", row.key), row.value);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsWrite, testing::ValuesIn(kWriteCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SettingsFile, WritesAtomicallyAndKeepsPermissions)
{
    TempFolder dir;
    IniFile ini(dir / "setting.ini");
    ini.WriteString("Login", "Username", "bob");
    EXPECT_EQ(ReadFileBytes(dir / "setting.ini"), "[Login]\nUsername=bob\n");
    EXPECT_EQ(Mode(dir / "setting.ini"), 0600U) << "a new file is private";

    WriteFileBytes(dir / "setting.ini", "\xEF\xBB\xBF[Login]\nUsername=bob\n");
    // 0640 differs from the 0600 that a new file gets, so the check after the write can tell kept
    // permissions from default ones.
    fs::permissions(dir / "setting.ini", static_cast<fs::perms>(0640));
    // The section is named in another case, so a new key must join the existing [Login] and not
    // start a second section.
    ini.WriteString("LOGIN", "TZ", "-5");
    EXPECT_EQ(ReadFileBytes(dir / "setting.ini"), "\xEF\xBB\xBF[Login]\nUsername=bob\nTZ=-5\n")
        << "mark and lines kept";
    EXPECT_EQ(Mode(dir / "setting.ini"), 0640U);
    // Giving a file to another user needs root, so this part is left out for other users.
    if (::geteuid() == 0) {
        // Root editing a user's file leaves it the user's.
        ASSERT_EQ(::chown((dir / "setting.ini").c_str(), 65534, 65534), 0);
        // A write puts a new file in the old one's place, and a file made by root belongs to root.
        // Owner and group therefore have to be carried over for the two checks below to hold.
        ini.WriteString("Login", "TZ", "-6");
        struct stat st = {};
        ASSERT_EQ(::stat((dir / "setting.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534U);
        EXPECT_EQ(st.st_gid, 65534U);
    }

    // A link to the settings stays a link; its target gets the change.
    fs::create_directory(dir / "real");
    fs::rename(dir / "setting.ini", dir / "real" / "setting.ini");
    fs::create_symlink(dir / "real" / "setting.ini", dir / "setting.ini");
    // The object still holds the path that has now become a link. A plain rename onto that path
    // would put a regular file where the link was and leave the real file unchanged.
    ini.WriteString("Login", "TZ", "+3");
    EXPECT_TRUE(fs::is_symlink(dir / "setting.ini"));
    EXPECT_EQ(IniFile(dir / "real" / "setting.ini").ReadString("Login", "TZ", ""), "+3");

    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    // The two entries are the link and the folder "real". The iterator does not descend, so files
    // inside "real" are not counted.
    EXPECT_EQ(entries, 2) << "no temporary file left behind";
}

TEST(SettingsFile, ValueWithLineBreakIsRefusedAndFileKept)
{
    TempFolder dir;
    IniFile ini(dir / "setting.ini");
    ini.WriteString("Login", "Username", "bob");
    // The first value would add a Password line of its own if it were written as given. The last
    // needs its length of 3 spelled out, because a plain C string would end at the zero byte and
    // become a harmless "a".
    for (const std::string& bad : {std::string("bob\nPassword=x"), std::string("a\rb"), std::string("a\0b", 3)}) {
        EXPECT_THROW(ini.WriteString("Login", "Username", bad), SettingsError);
    }
    // A key with an equals sign would read back as key A with value "B=x", since a line splits at
    // its first equals sign.
    EXPECT_THROW(ini.WriteString("Login", "A=B", "x"), SettingsError);
    // A closing bracket inside the name would make the section header ambiguous.
    EXPECT_THROW(ini.WriteString("Log]in", "A", "x"), SettingsError);
    // Several values at once: one that cannot be stored keeps the others out too.
    EXPECT_THROW(ini.WriteStrings({{"Login", "Username", "ann"}, {"Login", "TZ", "-1\n"}}), SettingsError);
    // None of the refused calls may have touched the file. In the last one "ann" was valid, yet
    // "bob" is still there, so the batch is checked as a whole before anything is stored.
    EXPECT_EQ(ReadFileBytes(dir / "setting.ini"), "[Login]\nUsername=bob\n");
}

TEST(SettingsFile, SeveralValuesInOneReplace)
{
    TempFolder dir;
    WriteFileBytes(dir / "setting.ini", "[Login]\r\nUsername=bob\r\n[Window]\r\nWidth=800\r\n");
    // Captures by reference and asks the file system afresh on each call, so the same lambda
    // serves before and after the write.
    const auto inode = [&] {
        struct stat st = {};
        EXPECT_EQ(::stat((dir / "setting.ini").c_str(), &st), 0);
        return st.st_ino;
    };
    const auto before = inode();
    IniFile(dir / "setting.ini")
        .WriteStrings({{"Login", "Username", "ann"}, {"Options", "CheckMinutes", "5"}, {"login", "TZ", "-2"}});
    // Login and login are one section, so TZ lands at its end, before [Window]. Options did not
    // exist and is added last. The added lines end in CRLF like the rest.
    EXPECT_EQ(ReadFileBytes(dir / "setting.ini"),
              "[Login]\r\nUsername=ann\r\nTZ=-2\r\n[Window]\r\nWidth=800\r\n[Options]\r\nCheckMinutes=5\r\n");
    EXPECT_NE(inode(), before) << "replaced, not edited in place";
}

// Tries one write that must fail and checks two things: the error names the full path, and an
// existing target is unchanged. It may be called for paths that do not exist, in which case only
// the error is checked.
void ExpectRefused(const fs::path& path)
{
    const std::string before = fs::exists(path) ? ReadFileBytes(path) : "";
    // FAIL records the failure and returns from this void function, so the later checks are
    // skipped. An exception of another type is not caught here and fails the calling test.
    try {
        IniFile(path).WriteString("Login", "Username", "bob");
        FAIL() << "write to " << path << " was not refused";
    } catch (const SettingsError& e) {
        // The expected path is absolute and normalised, so a caller passing just "setting.ini"
        // must still see the current folder in the message.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + fs::absolute(path).lexically_normal().string());
    }
    if (fs::exists(path)) {
        EXPECT_EQ(ReadFileBytes(path), before);
    }
}

TEST(SettingsFile, RefusedWriteNamesTheFile)
{
    TempFolder dir;
    // Refused whoever runs the test: the folder is a regular file, or a file system that takes no files.
    WriteFileBytes(dir / "plain", "x");
    ExpectRefused(dir / "plain" / "setting.ini");
    ExpectRefused("/proc/setting.ini");
    // Here the folder is writable but the name is already taken by a directory, which cannot be
    // replaced by a file.
    fs::create_directory(dir / "setting.ini");
    ExpectRefused(dir / "setting.ini");
}

TEST(SettingsFile, RefusedWriteToReadOnlyFolderOrFile)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop root";
    }
    TempFolder dir;
    fs::create_directory(dir / "ro");
    WriteFileBytes(dir / "ro" / "setting.ini", "[Login]\nUsername=old\n");
    // Without write permission on the folder no file can be created in it or renamed over another,
    // though the settings file itself is still writable.
    fs::permissions(dir / "ro", static_cast<fs::perms>(0555));
    ExpectRefused(dir / "ro" / "setting.ini");
    // Write permission returns before the next case, so that only the file's own mode can cause
    // the refusal there. It also lets the folder's contents be deleted later.
    fs::permissions(dir / "ro", static_cast<fs::perms>(0755));

    // A read-only file in a writable folder: the rename could replace it, but must not.
    fs::permissions(dir / "ro" / "setting.ini", static_cast<fs::perms>(0444));
    ExpectRefused(dir / "ro" / "setting.ini");
    // A relative name is reported with its full path.
    const fs::path cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is put back right after the call.
    // Otherwise later tests would run inside a folder that is about to go.
    fs::current_path(dir / "ro");
    ExpectRefused("setting.ini");
    fs::current_path(cwd);
}

// ---- the login values with a real password store ----

class LoginSettingsTest : public testing::Test
{
protected:
    // Must stay the first member: the two below are initialised from it, and members are destroyed
    // in reverse order, so the folder outlives the store.
    TempFolder dir;
    fs::path ini = dir / "setting.ini";
    // Two tests below open config/password.key themselves, so they depend on Create having chosen
    // the key file.
    std::unique_ptr<PasswordStore> store = PasswordStore::Create(dir / "config");
};

TEST_F(LoginSettingsTest, PasswordNeverOnDiskInPlainText)
{
    IniFile file(ini);
    SaveLoginSettings(file, *store, "ann", "-5", std::string("s3cret pass"));
    const std::string text = ReadFileBytes(ini);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // Searching with rfind from position 0 is a "starts with" test. It fixes the order Username,
    // TZ, Password and demands the store's prefix before the sealed text.
    EXPECT_EQ(text.rfind("[Login]\nUsername=ann\nTZ=-5\nPassword=" + std::string(PasswordStore::Prefix), 0), 0U)
        << text;

    const LoginSettings s = ReadLoginSettings(file, *store);
    EXPECT_EQ(s.Username, "ann");
    EXPECT_EQ(s.Password, "s3cret pass");
    EXPECT_EQ(s.TZ, "-5");

    // The key lives outside the settings file, private to the user.
    EXPECT_EQ(Mode(dir / "config" / "password.key"), 0600U);
}

// A file that others may read (made by hand, or by an older version) becomes user-only once a
// password goes into it; a save without one keeps its permissions.
TEST_F(LoginSettingsTest, FileWithAPasswordBecomesUserOnly)
{
    WriteFileBytes(ini, "[Login]\nUsername=ann\n");
    fs::permissions(ini, static_cast<fs::perms>(0644));
    IniFile file(ini);
    // No password is given, so nothing secret enters the file and 0644 has to stay.
    SaveLoginSettings(file, *store, "ann", "+8", std::nullopt);
    EXPECT_EQ(Mode(ini), 0644U);
    SaveLoginSettings(file, *store, "ann", "+8", std::string("s3cret"));
    EXPECT_EQ(Mode(ini), 0600U);
}

TEST_F(LoginSettingsTest, PlainPasswordReadThenReplacedOnSave)
{
    // This password has no store prefix and is therefore taken as plain text, with the blanks
    // around it dropped. The & and % in it must come through unchanged.
    WriteFileBytes(ini, "[Login]\r\nUsername=ann\r\nPassword=  legacy&pw%  \r\nTZ=+8\r\nHotKey=Ctrl+Alt+G\r\n");
    IniFile file(ini);
    EXPECT_EQ(ReadLoginSettings(file, *store).Password, "legacy&pw%");

    // The same password is saved again, now sealed. The plain copy must vanish from the file while
    // reading still gives the same value.
    SaveLoginSettings(file, *store, "ann", "+8", std::string("legacy&pw%"));
    const std::string text = ReadFileBytes(ini);
    EXPECT_EQ(text.find("legacy"), std::string::npos) << text;
    EXPECT_NE(text.find("HotKey=Ctrl+Alt+G\r\n"), std::string::npos) << "other keys kept";
    EXPECT_EQ(ReadLoginSettings(file, *store).Password, "legacy&pw%");
}

TEST_F(LoginSettingsTest, SaveWithoutPasswordKeepsStoredOne)
{
    IniFile file(ini);
    SaveLoginSettings(file, *store, "ann", "+8", std::string("first"));
    // An absent password means "leave the stored one alone", so user name and zone change around
    // it.
    SaveLoginSettings(file, *store, "bob", "-3", std::nullopt);
    const LoginSettings s = ReadLoginSettings(file, *store);
    EXPECT_EQ(s.Username, "bob");
    EXPECT_EQ(s.TZ, "-3");
    EXPECT_EQ(s.Password, "first");
}

TEST_F(LoginSettingsTest, PasswordFromAnotherKeyReadsAsNone)
{
    IniFile file(ini);
    // A second store in its own folder has its own key, so what it seals cannot be opened by the
    // fixture's store.
    auto other = PasswordStore::Create(dir / "other-user");
    SaveLoginSettings(file, *other, "ann", "+8", std::string("theirs"));
    const LoginSettings s = ReadLoginSettings(file, *store);
    EXPECT_EQ(s.Username, "ann");
    // A password sealed with a foreign key counts as no password and raises no error, so the user
    // name beside it stays usable.
    EXPECT_EQ(s.Password, "");
}

TEST_F(LoginSettingsTest, FailedSealingLeavesTheFileAsItWas)
{
    // A key file others can read is refused: the new user name is never paired with the old password.
    IniFile file(ini);
    SaveLoginSettings(file, *store, "ann", "+8", std::string("first"));
    const std::string before = ReadFileBytes(ini);
    fs::permissions(dir / "config" / "password.key", static_cast<fs::perms>(0644));
    // Sealing has to come before the first write. If the name were written first, the file would
    // hold bob with ann's password once sealing failed.
    EXPECT_THROW(SaveLoginSettings(file, *store, "bob", "-2", std::string("second")), PasswordStoreError);
    EXPECT_EQ(ReadFileBytes(ini), before);
    // A key that is refused is an error, unlike a password from another key, which reads as empty.
    EXPECT_THROW(ReadLoginSettings(file, *store), PasswordStoreError);
    fs::permissions(dir / "config" / "password.key", static_cast<fs::perms>(0600));
    // The same store object works again once the key file is private, so an earlier refusal must
    // not be remembered.
    EXPECT_EQ(ReadLoginSettings(file, *store).Password, "first");
}

} // namespace
