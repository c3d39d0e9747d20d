// TfmMain: the window's size, place, maximised state, splitters and column widths, kept across
// starts in the [Window] section of setting.ini. What is missing or damaged there gives the
// designed layout.
#include "tbMain.h"

#include "ThreadListModel.h"
#include "core/Paths.h"
#include "core/Settings.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>

#include <charconv>

namespace tarnbox::ui {

namespace {

constexpr std::string_view kSection = "Window";

// "a,b,c": exactly `count` whole numbers, each at least `minimum`; none otherwise.
std::optional<QList<int>> Numbers(const std::string& text, int count, int minimum)
{
    QList<int> numbers;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end && numbers.size() < count) {
        int value = 0;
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
    if (at != end || numbers.size() != count)
        return std::nullopt;
    return numbers;
}

std::string Joined(const QList<int>& numbers)
{
    std::string text;
    for (const int n : numbers)
        text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

QList<int> ColumnWidths(const QTreeView* view)
{
    QList<int> widths;
    for (int i = 0; i < view->header()->count(); ++i)
        widths << view->header()->sectionSize(i);
    return widths;
}

void SetColumnWidths(QTreeView* view, const QList<int>& widths)
{
    QHeaderView* header = view->header();
    for (int i = 0; i < widths.size() && i < header->count(); ++i)
        if (header->sectionResizeMode(i) != QHeaderView::Stretch)
            header->resizeSection(i, widths[i]);
}

} // namespace

std::filesystem::path TfmMain::settingsPath() const
{
    return settingsFile_.empty() ? core::SettingsPath() : settingsFile_;
}

void TfmMain::setVisible(bool visible)
{
    // Once, before the window first appears: where it was when the program last ended.
    if (visible && !layoutRestored_) {
        layoutRestored_ = true;
        restoreLayout();
    }
    QMainWindow::setVisible(visible);
}

void TfmMain::restoreLayout()
{
    core::IniFile::Snapshot ini;
    try {
        ini = core::IniFile(settingsPath()).Read();
    } catch (const std::exception&) {
        return; // the designed layout
    }
    auto read = [&ini](std::string_view key, int count, int minimum) {
        return Numbers(ini.ReadString(kSection, key, ""), count, minimum);
    };
    if (const auto g = read("Geometry", 4, -100000)) {
        const QRect wanted((*g)[0], (*g)[1], (*g)[2], (*g)[3]);
        // Only on a screen that is still there, and not shrunk to nothing.
        const QList<QScreen*> screens = QGuiApplication::screens();
        const bool onScreen = std::any_of(screens.begin(), screens.end(), [&wanted](const QScreen* s) {
            return s->availableGeometry().intersects(wanted);
        });
        if (onScreen && wanted.width() >= minimumSizeHint().width() && wanted.height() >= minimumSizeHint().height())
            setGeometry(wanted);
    }
    if (const auto sizes = read("Splitter1", 2, 1))
        findChild<QSplitter*>(QStringLiteral("Splitter1"))->setSizes(*sizes);
    if (const auto sizes = read("RightSplitter", 3, 1))
        findChild<QSplitter*>(QStringLiteral("RightSplitter"))->setSizes(*sizes);
    if (const auto widths = read("ListMsgColumns", ThreadListModel::kColumnCount, 1))
        SetColumnWidths(ListMsg, *widths);
    if (const auto widths = read("ListConvColumns", ThreadListModel::kColumnCount, 1))
        SetColumnWidths(ListConv, *widths);
    if (ini.ReadString(kSection, "Maximized", "0") == "1")
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TfmMain::saveLayout()
{
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    try {
        core::IniFile ini(settingsPath());
        ini.WriteString(kSection, "Geometry", Joined({normal.x(), normal.y(), normal.width(), normal.height()}));
        ini.WriteString(kSection, "Maximized", isMaximized() ? "1" : "0");
        ini.WriteString(kSection, "Splitter1", Joined(findChild<QSplitter*>(QStringLiteral("Splitter1"))->sizes()));
        ini.WriteString(kSection, "RightSplitter",
                        Joined(findChild<QSplitter*>(QStringLiteral("RightSplitter"))->sizes()));
        ini.WriteString(kSection, "ListMsgColumns", Joined(ColumnWidths(ListMsg)));
        ini.WriteString(kSection, "ListConvColumns", Joined(ColumnWidths(ListConv)));
    } catch (const std::exception&) {
        // The program is ending: the next start simply opens with the designed layout.
    }
}

} // namespace tarnbox::ui
