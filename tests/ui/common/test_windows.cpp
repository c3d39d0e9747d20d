// The windows the main window opens: centred over it (or over the screen while it is hidden), and
// announced to screen readers as windows named by their captions.
#include "core/PasswordStore.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/TempFolder.h"
#include "ui/about/tbAbout.h"
#include "ui/account/tbAccount.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/invite/tbInvite.h"
#include "ui/main/tbMain.h"
#include "ui/update/tbAutoUpdate.h"

#include <QAccessible>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>

using tarnbox::ui::TfmMain;

namespace {

// The newest window of that class the main window owns.
template <typename W> QWidget* Newest(TfmMain& main)
{
    const auto found = main.findChildren<W*>(Qt::FindDirectChildrenOnly);
    return found.isEmpty() ? nullptr : found.last();
}

// Centred, give or take what a layout added to the size the window asked for.
bool Near(QPoint offset)
{
    return qAbs(offset.x()) <= 4 && qAbs(offset.y()) <= 4;
}

struct Opener
{
    const char* name;
    std::function<QWidget*(TfmMain&)> open;
};

const Opener kOpeners[] = {
    {"compose", [](TfmMain& m) -> QWidget* { return m.NewMail(); }},
    {"account", [](TfmMain& m) -> QWidget* { return m.Account(); }},
    {"invite",
     [](TfmMain& m) {
         m.GetNewAccount();
         return Newest<tarnbox::ui::TfmInvite>(m);
     }},
    {"update",
     [](TfmMain& m) {
         m.CheckforUpdate();
         return Newest<tarnbox::ui::TfmAutoUpdate>(m);
     }},
    {"About",
     [](TfmMain& m) {
         m.About();
         return Newest<tarnbox::ui::TfmAbout>(m);
     }},
    {"unsent message",
     [](TfmMain& m) -> QWidget* {
         tarnbox::ui::Draft draft;
         draft.to = QStringLiteral("ann@example.com");
         tarnbox::ui::drafts::Save(tarnbox::ui::drafts::NewPath(), draft);
         const auto opened = m.OpenUnsentMessages();
         return opened.empty() ? nullptr : opened.front();
     }},
};

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT

    tarnbox::core::CurlGlobal curl;
    std::unique_ptr<tarnbox::testing::TempFolder> dir;

    std::unique_ptr<TfmMain> Main()
    {
        tarnbox::engine::EngineConfig config;
        // Nothing answers: the start-up update check ends at once with nothing to show.
        config.service.siteHost = "localhost:" + std::to_string(tarnbox::testing::ClosedLoopbackPort());
        return std::make_unique<TfmMain>(
            std::move(config),
            tarnbox::ui::WindowSettings(dir->path() / "setting.ini", [folder = dir->path() / "config"] {
                return tarnbox::core::PasswordStore::Create(folder);
            }));
    }

private slots:
    void init()
    {
        dir = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-windows");
        ::setenv("XDG_DATA_HOME", (dir->path() / "data").c_str(), 1); // the unsent messages kept
    }
    void cleanup() { dir.reset(); }

    void openCentredOverTheMainWindow()
    {
        auto main = Main();
        main->setGeometry(40, 60, 700, 560);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        for (const Opener& opener : kOpeners) {
            QWidget* window = opener.open(*main);
            QVERIFY2(window != nullptr && window->isVisible(), opener.name);
            const QPoint offset = window->frameGeometry().center() - main->frameGeometry().center();
            QVERIFY2(Near(offset), qPrintable(QStringLiteral("%1 is %2,%3 off the centre")
                                                  .arg(QLatin1String(opener.name))
                                                  .arg(offset.x())
                                                  .arg(offset.y())));
        }
    }

    // A main window hidden in the tray: the window opens in the middle of the screen.
    void openCentredOnTheScreenWhileTheMainWindowIsHidden()
    {
        auto main = Main();
        main->setGeometry(0, 0, 300, 200);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        for (const Opener& opener : kOpeners) {
            QWidget* window = opener.open(*main);
            QVERIFY2(window != nullptr && window->isVisible(), opener.name);
            QVERIFY2(Near(window->frameGeometry().center() - screen.center()), opener.name);
        }
    }

    // Screen readers pass over a filler: each window is a window, named by its caption.
    void announcedAsWindowsNamedByTheirCaptions()
    {
        auto main = Main();
        main->show();
        std::vector<QWidget*> windows{main.get()};
        for (const Opener& opener : kOpeners)
            windows.push_back(opener.open(*main));
        for (QWidget* window : windows) {
            QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(window);
            QVERIFY(announced != nullptr);
            QVERIFY2(announced->role() == QAccessible::Window || announced->role() == QAccessible::Dialog,
                     qPrintable(window->windowTitle()));
            QVERIFY(!window->windowTitle().isEmpty());
            QCOMPARE(announced->text(QAccessible::Name), window->windowTitle());
        }
    }

    // A new window per command, several at once; each freed once closed (a program left in the
    // tray for a week held every one it had opened, hidden).
    void sideWindowsAreFreedWhenClosed()
    {
        auto main = Main();
        main->show();
        for (const char* name : {"account", "invite", "update", "About"}) {
            const Opener& opener = *std::find_if(std::begin(kOpeners), std::end(kOpeners),
                                                 [name](const Opener& o) { return qstrcmp(o.name, name) == 0; });
            QPointer<QWidget> first = opener.open(*main);
            QPointer<QWidget> second = opener.open(*main);
            QVERIFY2(first && second && first != second, name);
            QVERIFY2(first->isVisible() && second->isVisible(), name);
            first->close();
            QTRY_VERIFY2(first.isNull(), name);
            QVERIFY2(second && second->isVisible(), name);
            second->close();
            QTRY_VERIFY2(second.isNull(), name);
        }
    }
};

QTEST_MAIN(TestWindows)
#include "test_windows.moc"
