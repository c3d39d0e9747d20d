/*
 * Checks which folders hold settings, temporary files and service data, depending on write rights
 * and the XDG variables. Rules that depend only on variables are tested in this process, which
 * puts the old values back afterwards. The program folder follows the executable's own location,
 * so those tests copy a small probe program into a prepared folder, run it as a child with a
 * chosen environment and compare the three paths it prints. Under root the child becomes nobody,
 * since permission bits would not stop root.
 */
#include "core/Paths.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnbox::core;
namespace fs = std::filesystem;

namespace {

using tarnbox::testing::TempFolder;

TEST(ProgramFolder, IsTheExecutablesFolderWhenWritable)
{
    // The link gives the real path of the running test binary, which is compared with the answer
    // of ProgramFolder.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    if (::access(exe.parent_path().c_str(), W_OK) != 0) {
        GTEST_SKIP() << "test folder not writable";
    }
    EXPECT_EQ(ProgramFolder(), exe.parent_path());
    EXPECT_EQ(SettingsPath(), exe.parent_path() / "setting.ini");
}

TEST(ProgramFolder, UserConfigFolderFollowsXdg)
{
    TempFolder dir;
    // Copies the text, since a later setenv may invalidate the pointer from getenv. No value means
    // the variable was unset, which differs from set but empty.
    const auto saveEnv = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto restoreEnv = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    const auto oldXdg = saveEnv("XDG_CONFIG_HOME");
    const auto oldHome = saveEnv("HOME");
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(UserConfigFolder(), dir / "tarnbox");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1); // not absolute: ignored
    ::setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(UserConfigFolder(), dir.path() / ".config" / "tarnbox");
    // The checks above are EXPECT, which does not leave the test, so the variables are restored
    // even after a mismatch.
    restoreEnv("XDG_CONFIG_HOME", oldXdg);
    restoreEnv("HOME", oldHome);
}

// The probe's answer: program folder, settings file, attachment folder.
struct ProbeRun
{
    // Stays -1 when no pipe could be made, and is -1 too when a signal ended the probe.
    int exitCode = -1;
    std::vector<fs::path> lines;
};

constexpr uid_t kNobody = 65534;
// The child's exit code when it cannot give up root. It differs from 127, used for a failed exec,
// so callers can skip the test instead of failing it.
constexpr int kCannotDropRoot = 77;

// A copy of paths_probe in folder.
fs::path CopyProbeTo(const fs::path& folder)
{
    // The copy is what puts the program in another folder: a link would not do, since
    // /proc/self/exe names the link's target.
    const fs::path probe = folder / "paths_probe";
    fs::copy_file(TARNBOX_PATHS_PROBE, probe, fs::copy_options::overwrite_existing);
    return probe;
}

// Runs probe with only env as its environment. Root writes anywhere, so under root it runs as
// nobody: then a folder without write rights refuses it too.
ProbeRun RunProbe(const fs::path& probe, const std::vector<std::string>& env)
{
    // Holds pointers into the strings of env, which must stay alive and unchanged until the exec.
    // The casts only satisfy execve's signature, and the null pointer marks the end of the list.
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(probe.c_str()), nullptr};

    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // Groups go first and the user last: after setuid the process has no right left to change
        // its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(kCannotDropRoot);
        ::execve(probe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Reads to the end before waiting, because a child with a full pipe would block and never
    // exit. The end comes only once the parent's copy of the write end is closed.
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProbeRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        run.lines.emplace_back(line);
    return run;
}

// A folder the probe's user may write (nobody's, under root).
fs::path UserFolder(const fs::path& path)
{
    fs::create_directories(path);
    // Without the change of owner, the folder would belong to root and the probe, running as
    // nobody, could not write in it.
    if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) != 0)
        ADD_FAILURE() << "chown " << path;
    return path;
}

// Keeps the nine read, write and execute bits only, so owner_all means that nobody else has
// access.
fs::perms PermsOf(const fs::path& path)
{
    return fs::status(path).permissions() & fs::perms::all;
}

// Gives each test a root folder that another user can pass through but not list (mode 0711), and a
// subfolder whose write rights a test may remove.
class ProgramFolderOfACopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp made the root user-only; the probe's user must reach the folders below it.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(readOnly_);
    }
    // Runs before root_ is destroyed. The owner needs write rights again so that the files inside
    // can be deleted.
    void TearDown() override { fs::permissions(readOnly_, fs::perms::owner_all, fs::perm_options::add); }

    // Must be declared before readOnly_, which is built from it.
    TempFolder root_;
    const fs::path readOnly_ = root_ / "usr-bin";
};

TEST_F(ProgramFolderOfACopy, ReadOnlyFolderFallsBackToXdgConfigAndCache)
{
    const fs::path config = UserFolder(root_ / "config");
    const fs::path cache = UserFolder(root_ / "cache");
    const fs::path home = UserFolder(root_ / "home");
    const fs::path probe = CopyProbeTo(readOnly_);
    // Mode 0555, set only after the probe is in place, since copying into the folder needs write
    // rights.
    fs::permissions(readOnly_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    const ProbeRun xdg = RunProbe(
        probe, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config.string(), "XDG_CACHE_HOME=" + cache.string()});
    if (xdg.exitCode == kCannotDropRoot)
        GTEST_SKIP() << "running as root without the right to become nobody";
    ASSERT_EQ(xdg.exitCode, 0);
    // ASSERT, because the indexing below needs all three lines.
    ASSERT_EQ(xdg.lines.size(), 3u);
    EXPECT_EQ(xdg.lines[0], config / "tarnbox");
    EXPECT_EQ(xdg.lines[1], config / "tarnbox" / "setting.ini");
    EXPECT_EQ(xdg.lines[2], cache / "tarnbox" / "temp");
    EXPECT_TRUE(fs::is_regular_file(config / "tarnbox" / "setting.ini"));
    EXPECT_FALSE(fs::exists(readOnly_ / "setting.ini"));
    EXPECT_EQ(PermsOf(config / "tarnbox"), fs::perms::owner_all);
    EXPECT_EQ(PermsOf(cache / "tarnbox" / "temp"), fs::perms::owner_all);

    // Without the XDG variables: the defaults under HOME.
    const ProbeRun defaults = RunProbe(probe, {"HOME=" + home.string()});
    ASSERT_EQ(defaults.exitCode, 0);
    ASSERT_EQ(defaults.lines.size(), 3u);
    EXPECT_EQ(defaults.lines[1], home / ".config" / "tarnbox" / "setting.ini");
    EXPECT_EQ(defaults.lines[2], home / ".cache" / "tarnbox" / "temp");
    EXPECT_TRUE(fs::is_regular_file(home / ".config" / "tarnbox" / "setting.ini"));
    EXPECT_TRUE(fs::is_directory(home / ".cache" / "tarnbox" / "temp"));
}

TEST_F(ProgramFolderOfACopy, WritableFolderKeepsEverythingBesideTheExecutable)
{
    const fs::path portable = UserFolder(root_ / "portable");
    const fs::path config = UserFolder(root_ / "config");
    // All XDG variables lead to one writable folder, so a settings or cache folder wrongly made
    // there shows up as config/tarnbox in the last check.
    const ProbeRun run =
        RunProbe(CopyProbeTo(portable), {"HOME=" + config.string(), "XDG_CONFIG_HOME=" + config.string(),
                                         "XDG_CACHE_HOME=" + config.string()});
    if (run.exitCode == kCannotDropRoot)
        GTEST_SKIP() << "running as root without the right to become nobody";
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0], portable);
    EXPECT_EQ(run.lines[1], portable / "setting.ini");
    EXPECT_EQ(run.lines[2], portable / "temp");
    EXPECT_TRUE(fs::is_regular_file(portable / "setting.ini"));
    EXPECT_EQ(PermsOf(portable / "temp"), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(config / "tarnbox"));
}

TEST(ServiceDataFolder, FollowsXdgDataHome)
{
    TempFolder dir;
    {
        // The block ends this setting before the next one starts, so each puts back the value it
        // found.
        const tarnbox::testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
        EXPECT_EQ(ServiceDataFolder(), dir / "tarnbox-service");
    }
    // A relative path is ignored, and the folder under HOME is used instead.
    const tarnbox::testing::ScopedEnv relative("XDG_DATA_HOME", "relative/path");
    const tarnbox::testing::ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(ServiceDataFolder(), dir.path() / ".local" / "share" / "tarnbox-service");
}

} // namespace
