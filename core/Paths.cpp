#include "Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tarnbox::core {

namespace fs = std::filesystem;

namespace {

fs::path HomeFolder()
{
    const char* home = std::getenv("HOME");
    std::string homeText = (home != nullptr && home[0] == '/') ? home : "";
    if (homeText.empty()) {
        struct passwd pw = {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            homeText = found->pw_dir;
        }
    }
    if (homeText.empty()) {
        throw SettingsError("Unable to find the home folder for the settings");
    }
    return homeText;
}

// $VARIABLE when it is absolute (relative ones are ignored, as XDG asks), else ~/fallback.
fs::path XdgFolder(const char* variable, const char* fallback)
{
    const char* xdg = std::getenv(variable);
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    return HomeFolder() / fallback;
}

std::optional<fs::path> WritableExecutableFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path() && ::access(exe.parent_path().c_str(), W_OK) == 0) {
        return exe.parent_path();
    }
    return std::nullopt;
}

// Makes the parents as usual and the folder itself user-only.
void MakePrivateFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        throw SettingsError("Unable to create " + folder.string());
    }
}

} // namespace

std::filesystem::path UserConfigFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config") / "tarnbox";
}

std::filesystem::path ProgramFolder()
{
    if (auto folder = WritableExecutableFolder()) {
        return *folder;
    }
    const fs::path folder = UserConfigFolder();
    MakePrivateFolder(folder);
    return folder;
}

std::filesystem::path SettingsPath()
{
    return ProgramFolder() / "setting.ini";
}

std::filesystem::path AttachmentFolder()
{
    const auto exeFolder = WritableExecutableFolder();
    const fs::path folder =
        exeFolder ? *exeFolder / "temp" : XdgFolder("XDG_CACHE_HOME", ".cache") / "tarnbox" / "temp";
    MakePrivateFolder(folder);
    return folder;
}

std::filesystem::path ServiceDataFolder()
{
    return XdgFolder("XDG_DATA_HOME", ".local/share") / "tarnbox-service";
}

} // namespace tarnbox::core
