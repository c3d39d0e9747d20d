/*
 * Decides where the settings and attachments live: beside the executable when that folder is
 * writable, else in the user's config folder. SettingsPath and AttachmentFolder both build on
 * ProgramFolder, so they share its choice. Asking for either path can therefore create the config
 * folder or throw.
 */
#include "Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnbox::core {

namespace fs = std::filesystem;

std::filesystem::path UserConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, as is an empty one, so the result does not depend on the
    // current folder.
    if (xdg != nullptr && xdg[0] == '/') {
        return fs::path(xdg) / "tarnbox";
    }
    const char* home = std::getenv("HOME");
    std::string homeText = (home != nullptr && home[0] == '/') ? home : "";
    if (homeText.empty()) {
        struct passwd pw = {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        // getpwuid_r also returns 0 when the user has no entry, so found is tested too. pw_dir
        // points into buffer and is copied while that lives.
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            homeText = found->pw_dir;
        }
    }
    if (homeText.empty()) {
        throw SettingsError("Unable to find the home folder for the settings");
    }
    return fs::path(homeText) / ".config" / "tarnbox";
}

std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path() && ::access(exe.parent_path().c_str(), W_OK) == 0) {
        return exe.parent_path();
    }
    const fs::path folder = UserConfigFolder();
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        throw SettingsError("Unable to create " + folder.string());
    }
    return folder;
}

std::filesystem::path SettingsPath()
{
    return ProgramFolder() / "setting.ini";
}

std::filesystem::path AttachmentFolder()
{
    return ProgramFolder() / "temp";
}

} // namespace tarnbox::core
