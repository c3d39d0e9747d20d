#include "core/Paths.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace tarnbox::core;
namespace fs = std::filesystem;

namespace {

using tarnbox::testing::TempFolder;

TEST(ProgramFolder, IsTheExecutablesFolderWhenWritable)
{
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
    restoreEnv("XDG_CONFIG_HOME", oldXdg);
    restoreEnv("HOME", oldHome);
}

} // namespace
