/*
 * Reads and writes the window's layout, options and login presence in the settings file. Getters
 * read the file anew on each call and fall back to a default when it can't be read, while setters
 * let a write error reach the caller. A layout is captured by Layout::Of, stored by saveLayout as
 * comma-separated numbers, read back by layout and put on the window by applyTo. A damaged or
 * missing entry leaves just its own field unset, so that part keeps the designed look.
 */
#include "WindowSettings.h"

#include "ThreadListModel.h"
#include "core/LoginSettings.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/TimeZone.h"

#include "ThreadColumns.h"
#include <QGuiApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>
#include <charconv>

namespace tarnbox::ui {

namespace {

constexpr std::string_view kWindow = "Window";
constexpr std::string_view kKeyboardShortcuts = "KeyboardShortcuts";
constexpr std::string_view kInboxSeen = "InboxSeen";
constexpr std::string_view kKeepMail = "KeepMail";
constexpr std::string_view kKeepNewest = "KeepNewest";

// "a,b,c": exactly `count` whole numbers, each at least `minimum`; none otherwise.
std::optional<QList<int>> Numbers(const std::string& text, int count, int minimum)
{
    QList<int> numbers;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    // For "300,500" and a count of 2 the loop takes 300, steps over the comma, takes 500 and stops
    // at the end.
    while (at < end && numbers.size() < count) {
        int value = 0;
        // from_chars accepts no leading space or plus sign and reports a number too large for int
        // as an error, so such text gives none.
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || value < minimum)
            return std::nullopt;
        numbers << value;
        at = next;
        if (at < end && *at == ',')
            ++at;
        else
            break;
    }
    // Text left over means too many numbers or stray characters: "1,2,3" with a count of 2 stops
    // before the 3 and is refused. Empty text fails on the count.
    if (at != end || numbers.size() != count)
        return std::nullopt;
    return numbers;
}

std::string Joined(const QList<int>& numbers)
{
    std::string text;
    // An empty list gives empty text, which Numbers later reads as no value.
    for (const int n : numbers)
        text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

QList<int> ColumnWidths(const QTreeView* view)
{
    QList<int> widths;
    // Sizes are read and set by logical index, so columns the user has moved keep their own
    // widths.
    for (int i = 0; i < view->header()->count(); ++i)
        widths << view->header()->sectionSize(i);
    return widths;
}

void SetColumnWidths(QTreeView* view, const QList<int>& widths)
{
    QHeaderView* header = view->header();
    // Stretched columns take the space that is left, so a stored width isn't applied to them. If
    // the counts differ, the shorter one decides.
    for (int i = 0; i < widths.size() && i < header->count(); ++i)
        if (header->sectionResizeMode(i) != QHeaderView::Stretch)
            header->resizeSection(i, widths[i]);
}

// Gives null when no child has both this name and this type. Layout::Of and applyTo use the
// splitters and lists unchecked, so the window must have been built with these object names.
template <typename W> W* Named(const QMainWindow& window, const char* name)
{
    return window.findChild<W*>(QLatin1String(name));
}

// None means the file couldn't be read, which each getter turns into its own default; a key
// missing from a readable file is handled by the default passed to ReadString.
std::optional<core::IniFile::Snapshot> ReadFile(const WindowSettings& settings)
{
    try {
        return core::IniFile(settings.file()).Read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

WindowSettings::WindowSettings(std::filesystem::path file, PasswordStoreFactory stores)
    : file_(std::move(file)), stores_(std::move(stores))
{}

std::filesystem::path WindowSettings::file() const
{
    // The default path is asked for on each call, not stored.
    return file_.empty() ? core::SettingsPath() : file_;
}

bool WindowSettings::keyboardShortcuts() const
{
    const auto ini = ReadFile(*this);
    // Only the exact text "1" switches it on.
    return ini && ini->ReadString(core::OptionsSection, kKeyboardShortcuts, "0") == "1";
}

void WindowSettings::setKeyboardShortcuts(bool on) const
{
    core::IniFile(file()).WriteString(core::OptionsSection, kKeyboardShortcuts, on ? "1" : "0");
}

std::optional<core::Options> WindowSettings::options() const
{
    const auto ini = ReadFile(*this);
    return ini ? std::optional(core::ReadOptions(*ini)) : std::nullopt;
}

bool WindowSettings::keepMail() const
{
    const auto ini = ReadFile(*this);
    return ini && ini->ReadString(core::OptionsSection, kKeepMail, "0") == "1";
}

int WindowSettings::keepNewest() const
{
    const auto ini = ReadFile(*this);
    if (!ini)
        return kKeepNewestDefault;
    const std::string text = ini->ReadString(core::OptionsSection, kKeepNewest, "");
    int value = 0;
    // The whole text must be one number: "500x" stops at the x and gives the default, as does a
    // value below kKeepAll.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A damaged value keeps the default rather than keeping nothing or everything by surprise.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < kKeepAll)
        return kKeepNewestDefault;
    return value;
}

std::vector<core::IniValue> WindowSettings::KeepMailValues(bool on, int newest)
{
    // A number below kKeepAll is raised to it, because keepNewest would refuse it on reading and
    // return the default instead.
    return {{std::string(core::OptionsSection), std::string(kKeepMail), on ? "1" : "0"},
            {std::string(core::OptionsSection), std::string(kKeepNewest), std::to_string(std::max(newest, kKeepAll))}};
}

void WindowSettings::setKeepMail(bool on, int newest) const
{
    core::IniFile(file()).WriteStrings(KeepMailValues(on, newest));
}

bool WindowSettings::hasStoredLogin() const
{
    const auto ini = ReadFile(*this);
    // Tests only that both entries are non-empty, not that the password can be read or still
    // works.
    return ini && !ini->ReadString(core::LoginSection, "Username", "").empty() &&
           !ini->ReadString(core::LoginSection, "Password", "").empty();
}

std::string WindowSettings::userName() const
{
    const auto ini = ReadFile(*this);
    return ini ? ini->ReadString(core::LoginSection, "Username", "") : std::string();
}

std::optional<int> WindowSettings::minutesWest() const
{
    const auto ini = ReadFile(*this);
    if (!ini)
        return std::nullopt;
    try {
        // The computer's own zone wins over the stored one. The sign is turned round because the
        // result counts minutes west: an offset of 480 becomes -480.
        if (core::ReadOptions(*ini).LocalTimeZone)
            return -core::LocalOffsetMinutes();
        // A missing entry counts as "+8"; one that can't be parsed throws and ends in none, the
        // same result as an unreadable file.
        return core::TimeZoneCookieMinutes(core::ParseTimeZone(ini->ReadString(core::LoginSection, "TZ", "+8")));
    } catch (const core::SettingsError&) {
        return std::nullopt; // the sign-in says what is wrong with it
    }
}

std::string WindowSettings::inboxSeen() const
{
    const auto ini = ReadFile(*this);
    return ini ? ini->ReadString(kWindow, kInboxSeen, "") : std::string();
}

void WindowSettings::setInboxSeen(const std::string& seen) const
{
    core::IniFile(file()).WriteString(kWindow, kInboxSeen, seen);
}

WindowSettings::Layout WindowSettings::layout() const
{
    Layout layout;
    const auto ini = ReadFile(*this);
    if (!ini)
        return layout;
    // A missing key reads as empty text and so gives none.
    auto read = [&ini](std::string_view key, int count, int minimum) {
        return Numbers(ini->ReadString(kWindow, key, ""), count, minimum);
    };
    // Positions may be negative, as on a screen left of the main one. The same low minimum covers
    // width and height, which applyTo checks instead.
    if (const auto g = read("Geometry", 4, -100000))
        layout.geometry = QRect((*g)[0], (*g)[1], (*g)[2], (*g)[3]);
    // The minimum of 1 refuses a list with a collapsed pane, such as "0,800", as a whole.
    layout.splitter = read("Splitter1", 2, 1);
    layout.rightSplitter = read("RightSplitter", 3, 1);
    layout.threadColumns = read("ListMsgColumns", ThreadListModel::kColumnCount, 1);
    layout.messageColumns = read("ListConvColumns", ThreadListModel::kColumnCount, 1);
    layout.maximized = ini->ReadString(kWindow, "Maximized", "0") == "1";
    // Needs threadColumns read first: when the flag is missing, stored widths count as the user's
    // own, and no widths means they are not.
    layout.ownThreadColumns = ini->ReadString(kWindow, "ListMsgOwnWidths", layout.threadColumns ? "1" : "0") != "0";
    return layout;
}

void WindowSettings::saveLayout(const Layout& layout) const
{
    core::IniFile ini(file());
    // An unset geometry is stored as "0,0,0,0". That reads back as a value, but applyTo drops it
    // because a null rectangle intersects no screen.
    const QRect g = layout.geometry.value_or(QRect());
    ini.WriteString(kWindow, "Geometry", Joined({g.x(), g.y(), g.width(), g.height()}));
    ini.WriteString(kWindow, "Maximized", layout.maximized ? "1" : "0");
    ini.WriteString(kWindow, "Splitter1", Joined(layout.splitter.value_or(QList<int>())));
    ini.WriteString(kWindow, "RightSplitter", Joined(layout.rightSplitter.value_or(QList<int>())));
    ini.WriteString(kWindow, "ListMsgColumns", Joined(layout.threadColumns.value_or(QList<int>())));
    ini.WriteString(kWindow, "ListConvColumns", Joined(layout.messageColumns.value_or(QList<int>())));
    ini.WriteString(kWindow, "ListMsgOwnWidths", layout.ownThreadColumns ? "1" : "0");
}

WindowSettings::Layout WindowSettings::Layout::Of(const QMainWindow& window)
{
    Layout layout;
    // For a maximised window this is the size it returns to, so size and maximised state are kept
    // apart. geometry() stands in while there is no valid normal one.
    layout.geometry = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    layout.maximized = window.isMaximized();
    layout.splitter = Named<QSplitter>(window, "Splitter1")->sizes();
    layout.rightSplitter = Named<QSplitter>(window, "RightSplitter")->sizes();
    layout.threadColumns = ColumnWidths(Named<QTreeView>(window, "ListMsg"));
    // Without a ThreadColumns child the flag keeps the value a new Layout has.
    if (const auto* fitted = Named<QTreeView>(window, "ListMsg")->findChild<ThreadColumns*>())
        layout.ownThreadColumns = !fitted->fitting();
    layout.messageColumns = ColumnWidths(Named<QTreeView>(window, "ListConv"));
    return layout;
}

void WindowSettings::Layout::applyTo(QMainWindow& window) const
{
    if (geometry) {
        // Only on a screen that is still there, and not shrunk to nothing.
        const QList<QScreen*> screens = QGuiApplication::screens();
        // Any overlap with one screen's usable area is enough, so a window partly off the edge
        // keeps its place.
        const bool onScreen = std::any_of(screens.begin(), screens.end(), [this](const QScreen* s) {
            return s->availableGeometry().intersects(*geometry);
        });
        const QSize least = window.minimumSizeHint();
        if (onScreen && geometry->width() >= least.width() && geometry->height() >= least.height())
            window.setGeometry(*geometry);
    }
    if (splitter)
        Named<QSplitter>(window, "Splitter1")->setSizes(*splitter);
    if (rightSplitter)
        Named<QSplitter>(window, "RightSplitter")->setSizes(*rightSplitter);
    auto* threads = Named<QTreeView>(window, "ListMsg");
    auto* fitted = threads->findChild<ThreadColumns*>();
    // Stored widths are left out only when a ThreadColumns child exists and they weren't the
    // user's own. Fitting is switched off before they are set, so that they are applied with it
    // already off.
    if (threadColumns && (ownThreadColumns || fitted == nullptr)) {
        if (fitted != nullptr)
            fitted->setFitting(false);
        SetColumnWidths(threads, *threadColumns);
    }
    if (messageColumns)
        SetColumnWidths(Named<QTreeView>(window, "ListConv"), *messageColumns);
    // Comes after setGeometry, so the stored rectangle is the normal size that leaving the
    // maximised state returns to. The other state flags are kept.
    if (maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

} // namespace tarnbox::ui
