#pragma once

#include "core/Options.h"
#include "ui/account/tbAccount.h"

#include <QList>
#include <QRect>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QMainWindow;

namespace tarnbox::ui {

// The main window's setting.ini, given to it once: the one place that knows where the file is
// (the one given, else the program's own) and the names, types and defaults of the window's keys.
// Reads of a file that cannot be read give the defaults; writes throw core::SettingsError.
class WindowSettings
{
public:
    explicit WindowSettings(std::filesystem::path file = {}, PasswordStoreFactory stores = DefaultPasswordStores());

    // Throws core::SettingsError when there is no file given and no program folder.
    std::filesystem::path file() const;
    const PasswordStoreFactory& passwordStores() const { return stores_; }

    // [Options]
    bool keyboardShortcuts() const;
    void setKeyboardShortcuts(bool on) const;
    // None when the file cannot be read.
    std::optional<core::Options> options() const;
    // Mail kept on this computer (off by default: nothing is stored and the window starts as before),
    // and how many of the newest conversations are kept for reading offline (kKeepAll: all of them).
    static constexpr int kKeepAll = -1;
    static constexpr int kKeepNewestDefault = 500;
    bool keepMail() const;
    int keepNewest() const;
    void setKeepMail(bool on, int newest) const;
    // The same two keys, for a write of the file in one replace.
    static std::vector<core::IniValue> KeepMailValues(bool on, int newest);
    // [Login]: a user name and a password are kept (connecting at start needs both).
    bool hasStoredLogin() const;
    std::string userName() const;
    // The zone a sign-in would send, in minutes west of UTC; none when the file gives no usable one.
    std::optional<int> minutesWest() const;

    // [Window]: what the inbox held when the program last ended (NewMailTracker's text).
    std::string inboxSeen() const;
    void setInboxSeen(const std::string& seen) const;

    // [Window]: the window's place and size, maximised or not, its splitters and columns.
    struct Layout
    {
        std::optional<QRect> geometry;
        bool maximized = false;
        std::optional<QList<int>> splitter;      // Splitter1: the folder pane and the rest
        std::optional<QList<int>> rightSplitter; // the thread list, the conversation, the body
        std::optional<QList<int>> threadColumns;
        // The user set the thread list's widths (else they follow the window); a file from before
        // this key, with widths, holds the user's.
        bool ownThreadColumns = false;
        std::optional<QList<int>> messageColumns;

        // Read from the window's widgets (by their object names) and given back to them.
        static Layout Of(const QMainWindow& window);
        void applyTo(QMainWindow& window) const;
    };
    // What is missing or damaged is left out: that part keeps the designed layout.
    Layout layout() const;
    void saveLayout(const Layout& layout) const;

private:
    std::filesystem::path file_;
    PasswordStoreFactory stores_;
};

} // namespace tarnbox::ui
