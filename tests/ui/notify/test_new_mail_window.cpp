// The main window and new mail against a real tarnbox-service: background checks, the desktop
// notification (a server of the test's own on a private session bus), the tray's state and hint,
// and checks that fail while the service is down.
#include "core/Settings.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/FolderNode.h"
#include "tests/ui/NotificationServer.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/Settled.h"
#include "ui/common/Icons.h"
#include "ui/main/EngineBridge.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"
#include "ui/notify/NewMailWatch.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

using namespace std::chrono_literals;
using tarnbox::testing::Find;
using tarnbox::testing::NotificationServer;
using tarnbox::testing::PrivateBus;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::EngineBridge;
using tarnbox::ui::TfmAccount;
using tarnbox::ui::TfmMain;

class TestNewMailWindow : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::unique_ptr<tarnbox::testing::TempFolder> folder;

    // A window with its own setting.ini, checks on (every hour: the test asks for each one).
    std::unique_ptr<TfmMain> Window()
    {
        const auto ini = folder->path() / "setting.ini";
        tarnbox::core::IniFile(ini).WriteString("Options", "CheckMinutes", "60");
        auto w = WindowWithSettings(ini);
        w->applyOptions(false);
        return w;
    }

    // Waits for the end of the next inbox listing that action starts.
    template <typename F> static void Listing(TfmMain& w, F action)
    {
        QSignalSpy finished(&w.bridge(), &EngineBridge::operationFinished);
        action();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(finished.begin(), finished.end(),
                                             [](const QList<QVariant>& args) {
                                                 return args[1].value<tarnbox::engine::OperationKind>() ==
                                                        tarnbox::engine::OperationKind::List;
                                             }),
                                 15000);
    }

    static void ConnectAndList(TfmMain& w)
    {
        Listing(w, [&w] { w.Connect(); });
        QVERIFY(w.connected());
    }

    // One check of the inbox, waited for.
    static void Check(TfmMain& w)
    {
        QVERIFY(w.newMail().checking());
        Listing(w, [&w] { w.newMail().checkNow(); });
    }

    // A message to the demo account, sent by `from` through an engine of its own.
    void Deliver(const char* from, const QString& subject)
    {
        EngineBridge bridge(Config(from));
        QSignalSpy finished(&bridge, &EngineBridge::operationFinished);
        bridge.engine().signIn();
        tarnbox::protocol::MailMessage message;
        message.To = ServiceProcess::demoAddress();
        message.Subject = subject.toStdU16String();
        message.Body = u"Hello";
        const auto id = bridge.engine().send(message);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(finished.begin(), finished.end(),
                                             [id](const QList<QVariant>& args) {
                                                 return args[0].value<tarnbox::engine::OperationId>() == id;
                                             }),
                                 15000);
    }

    static QString Hint(TfmMain& w) { return Find<QSystemTrayIcon>(w, "CoolTrayIcon1")->toolTip(); }
    // The N of the hint's "- N unread" (0 without one), and of the folder tree's "Inbox (N)".
    static int HintUnread(TfmMain& w)
    {
        const auto match = QRegularExpression(QStringLiteral(" - (\\d+) unread$")).match(Hint(w));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    // The N of the page line's "1–50 of N".
    static int PageTotal(TfmMain& w)
    {
        const QString line = Find<QLabel>(w, "PageLine")->text();
        return line.mid(line.lastIndexOf(QLatin1Char(' ')) + 1).toInt();
    }
    static int InboxUnread(TfmMain& w)
    {
        const auto* node = tarnbox::testing::FolderNode(Find<QTreeWidget>(w, "Explorer"), QStringLiteral("Inbox"));
        const auto match = QRegularExpression(QStringLiteral("\\((\\d+)\\)$")).match(node->text(0));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    static QImage TrayImage(TfmMain& w)
    {
        return Find<QSystemTrayIcon>(w, "CoolTrayIcon1")->icon().pixmap(16).toImage();
    }
    static QImage Image(tarnbox::ui::TrayState state) { return tarnbox::ui::TrayIcon(state).pixmap(16).toImage(); }

private slots:
    void initTestCase() { service = std::make_unique<ServiceProcess>(); }
    void init()
    {
        service->clearFaults();
        folder = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-new-mail");
    }

    void notifiesNewMailOnceAndOpensIt()
    {
        PrivateBus bus;
        NotificationServer server(bus.connect(QStringLiteral("server")));
        auto w = Window();
        w->newMail().setBus(bus.connect(QStringLiteral("client")));
        w->show();
        ConnectAndList(*w);
        QVERIFY(server.notices.empty()); // the first listing of a run tells nothing
        w->hide();                       // in the tray

        Deliver(ServiceProcess::kOtherUser, QStringLiteral("Lunch & more?"));
        Check(*w);
        QTRY_COMPARE(server.notices.size(), std::size_t(1));
        QCOMPARE(server.notices[0].summary, QStringLiteral("1 new message"));
        QVERIFY2(server.notices[0].body.endsWith(QStringLiteral(": Lunch & more?")),
                 qPrintable(server.notices[0].body));
        QCOMPARE(TrayImage(*w), Image(tarnbox::ui::TrayState::NewMail));

        // My own mail to myself: nothing more.
        Deliver(ServiceProcess::kDemoUser, QStringLiteral("Note to self"));
        Check(*w);
        Deliver(ServiceProcess::kOtherUser, QStringLiteral("Second"));
        Check(*w);
        QTRY_COMPARE(server.notices.size(), std::size_t(2));
        QCOMPARE(server.notices[1].summary, QStringLiteral("2 new messages"));
        QVERIFY(server.notices[1].body.endsWith(QStringLiteral(": Second")));
        QCOMPARE(server.notices[1].replacesId, server.notices[0].id);

        // Choosing it: the window, on the inbox, with that thread open; the notification goes.
        auto* list = Find<QTreeView>(*w, "ListMsg");
        auto* threads = static_cast<tarnbox::ui::ThreadListModel*>(list->model());
        server.invoke(server.notices[1].id);
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible() && w->focusedThread().has_value(), 10000);
        const auto* row = threads->rowAt(threads->rowOf(*w->focusedThread()));
        QVERIFY(row != nullptr);
        QCOMPARE(QString::fromStdString(row->Subject), QStringLiteral("Second"));
        QCOMPARE(w->currentThreadId(), *w->focusedThread());
        auto* explorer = Find<QTreeWidget>(*w, "Explorer");
        QCOMPARE(explorer->currentItem(), tarnbox::testing::FolderNode(explorer, QStringLiteral("Inbox")));
        // The window manager's part: the raised window becomes the active one.
        QApplication::setActiveWindow(w.get());
        QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), 5000);
        QTRY_COMPARE(server.closed.size(), std::size_t(1));
        QCOMPARE(TrayImage(*w), Image(tarnbox::ui::TrayState::Connected));

        // While the window is in front on the inbox: no notification.
        Deliver(ServiceProcess::kOtherUser, QStringLiteral("Third"));
        Check(*w);
        QVERIFY(tarnbox::testing::BusRoundTrip(QDBusConnection(QStringLiteral("client"))));
        QCOMPARE(server.notices.size(), std::size_t(2));
    }

    void savingTheAccountWindowAppliesTheChecks()
    {
        auto w = Window();
        w->show();
        ConnectAndList(*w);
        auto* timer = w->findChild<QTimer*>(QStringLiteral("CheckTimer"));
        QCOMPARE(timer->interval(), 60 * 60 * 1000);
        const auto save = [&w](int minutes) {
            TfmAccount* account = w->Account();
            QTRY_VERIFY(!account->storeBusy());
            Find<QLineEdit>(*account, "edtName")->setText(QStringLiteral("demo"));
            Find<QCheckBox>(*account, "cbCheckMail")->setChecked(minutes > 0);
            if (minutes > 0)
                Find<QSpinBox>(*account, "seCheckMinutes")->setValue(minutes);
            QSignalSpy saved(account, &TfmAccount::saved);
            QTest::mouseClick(Find<QPushButton>(*account, "btnSave"), Qt::LeftButton);
            QVERIFY(saved.wait(10000));
        };
        save(7);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 7 * 60 * 1000);
        save(0);
        QVERIFY(!timer->isActive());
        QVERIFY(!w->newMail().checking());
    }

    void connectsAtStartOnlyWhenAskedAndStored()
    {
        struct Case
        {
            const char* connectAtStart;
            bool stored;
            bool connects;
        };
        for (const Case& c : {Case{"1", true, true}, Case{"1", false, false}, Case{"0", true, false}}) {
            const auto ini = folder->path() / (std::string("start-") + c.connectAtStart + (c.stored ? "-stored" : "")) /
                             "setting.ini";
            std::filesystem::create_directories(ini.parent_path());
            tarnbox::core::IniFile file(ini);
            file.WriteString("Options", "ConnectAtStart", c.connectAtStart);
            file.WriteString("Login", "Username", "demo");
            if (c.stored)
                file.WriteString("Login", "Password", "sealed"); // the engine has its own credentials here
            TfmMain w(Config(), tarnbox::ui::WindowSettings(ini, tarnbox::ui::DefaultPasswordStores()));
            w.show();
            w.applyOptions(true);
            QVERIFY(!w.connected()); // the window first: the sign-in comes after it
            if (c.connects) {
                QTRY_VERIFY_WITH_TIMEOUT(w.connected(), 10000);
            } else {
                // A Connect the options queued would have run, and its sign-in ended.
                QVERIFY(tarnbox::testing::CaughtUp());
                QVERIFY(tarnbox::testing::Settled(w.bridge()));
                QVERIFY2(!w.connected(), c.connectAtStart);
            }
        }
    }

    void startsMinimizedWithoutATray()
    {
        // --minimized hides the window in the tray; with none (as here) it is minimised, not lost.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        TfmMain w(Config());
        w.StartMinimized();
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());
    }

    void withoutNotificationServiceTheTrayTellsAndFailuresCount()
    {
        auto w = Window(); // the session bus is disabled here: no notification service
        w->show();
        ConnectAndList(*w);
        QVERIFY2(Hint(*w).startsWith(QStringLiteral("Tarnbox is connected - ")), qPrintable(Hint(*w)));
        const int unread = HintUnread(*w);
        QCOMPARE(unread, InboxUnread(*w)); // one count: the service's, as the tree shows it
        const int total = PageTotal(*w);
        w->hide();
        Deliver(ServiceProcess::kOtherUser, QStringLiteral("No bus"));
        Check(*w);
        QCOMPARE(TrayImage(*w), Image(tarnbox::ui::TrayState::NewMail));
        QCOMPARE(HintUnread(*w), unread + 1);
        QCOMPARE(InboxUnread(*w), unread + 1);
        QCOMPARE(PageTotal(*w), total + 1); // the inbox on screen follows the check, its page line too

        // The first check that cannot reach the service says so at once (it took three), in plain
        // words with the transfer's own in the tooltip; the menus stay connected.
        service->stop();
        QVERIFY2(!Hint(*w).startsWith(QStringLiteral("Tarnbox not connected")), qPrintable(Hint(*w)));
        Check(*w);
        const QString plain =
            QStringLiteral("Cannot reach the mail service. Tarnbox will try again at the next check.");
        QTRY_COMPARE_WITH_TIMEOUT(Hint(*w), QStringLiteral("Tarnbox not connected: ") + plain, 5000);
        QCOMPARE(TrayImage(*w), Image(tarnbox::ui::TrayState::NotConnected));
        auto* status = w->findChild<QLabel*>(QStringLiteral("StatusText"));
        QCOMPARE(status->text(), plain);
        QVERIFY2(!status->toolTip().isEmpty() && status->toolTip() != plain, qPrintable(status->toolTip()));
        QVERIFY(w->connected());

        service->restart();
        Check(*w);
        QTRY_VERIFY_WITH_TIMEOUT(Hint(*w).startsWith(QStringLiteral("Tarnbox is connected")), 5000);
        QVERIFY(status->text() != plain);
    }
};

QTEST_MAIN(TestNewMailWindow)
#include "test_new_mail_window.moc"
