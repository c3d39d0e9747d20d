// The main window against a real tarnbox-service: connect, folders, conversations, thread
// actions, disconnect and the menus that follow the connection.
#include "tests/support/RecordingTransport.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/FolderNode.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/Settled.h"
#include "ui/account/tbAccount.h"
#include "ui/main/BodyView.h"
#include "ui/main/MessageListModel.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <mutex>

#include <memory>

using tarnbox::testing::Find;
using tarnbox::testing::FolderNode;
using tarnbox::testing::RecordingTransport;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::TfmMain;

class TestMainWindow : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    static QString Status(TfmMain& w) { return w.findChild<QLabel*>(QStringLiteral("StatusText"))->text(); }

    static bool MenusConnected(TfmMain& w, bool connected)
    {
        for (const char* on : {"Disconnect1", "GetNewMessage1", "NewMail1", "Disconnect2", "Newmail2"})
            if (Find<QAction>(w, on)->isEnabled() != connected)
                return false;
        for (const char* off : {"Connect1", "C1"})
            if (Find<QAction>(w, off)->isEnabled() == connected)
                return false;
        return true;
    }

    // Connects and waits for the inbox.
    void ConnectAndList(TfmMain& w)
    {
        w.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(w.connected(), 10000);
        auto* list = Find<QTreeView>(w, "ListMsg");
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount() >= 50, 10000);
    }

private slots:
    void initTestCase() { service = std::make_unique<ServiceProcess>(); }
    void init() { service->clearFaults(); }
    void cleanupTestCase() { service.reset(); }

    void startsDisconnectedWithItsCaptionAndMenus()
    {
        TfmMain w(Config());
        QCOMPARE(w.windowTitle(), QStringLiteral("Tarnbox Beta 0.5"));
        QCOMPARE(w.size(), QSize(943, 596));
        QVERIFY(MenusConnected(w, false));
        QCOMPARE(Find<QPushButton>(w, "Button1")->text(), QStringLiteral("Start Timer"));
        auto* tree = Find<QTreeWidget>(w, "Explorer");
        QVERIFY(tree->topLevelItem(0)->isExpanded());
        QVERIFY(!FolderNode(tree, QStringLiteral("Messages"))->isExpanded());
        QCOMPARE(Find<QTreeView>(w, "ListMsg")->accessibleName(), QStringLiteral("Threads"));
        QCOMPARE(Find<QTreeView>(w, "ListConv")->accessibleName(), QStringLiteral("Messages"));
        QCOMPARE(tree->accessibleName(), QStringLiteral("Folders"));
        QCOMPARE(Find<QWidget>(w, "WebBrowser1")->accessibleName(), QStringLiteral("Message body"));
        auto* model = Find<QTreeView>(w, "ListMsg")->model();
        const QStringList headers = {QStringLiteral(" "),    QStringLiteral(" "),       QStringLiteral(" "),
                                     QStringLiteral("From"), QStringLiteral("Subject"), QStringLiteral("Snipper"),
                                     QStringLiteral("Date"), QStringLiteral("ID")};
        for (int c = 0; c < headers.size(); ++c)
            QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
        QStringList popup;
        for (QAction* a : Find<QMenu>(w, "PopupMenu1")->actions())
            popup << (a->isSeparator() ? QStringLiteral("-")
                                       : a->text() + (a->isEnabled() ? QString() : QStringLiteral("/off")));
        // The first items as they always were; Del Forever only where it can act (Trash, Spam).
        QCOMPARE(popup,
                 (QStringList{QStringLiteral("Reply"), QStringLiteral("Forward"), QStringLiteral("Star"),
                              QStringLiteral("Label"), QStringLiteral("-"), QStringLiteral("More Detail"),
                              QStringLiteral("Mark as Read"), QStringLiteral("Mark as Unread"), QStringLiteral("Trash"),
                              QStringLiteral("Del Forever/off"), QStringLiteral("-"), QStringLiteral("Reply all"),
                              QStringLiteral("Archive"), QStringLiteral("Move to Inbox"),
                              QStringLiteral("Mark as spam"), QStringLiteral("Not spam")}));

        w.GetNewMessage();
        QCOMPARE(Status(w), QStringLiteral("Please Login First"));
    }

    void connectFillsTheInboxAndSwitchesTheMenus()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        QVERIFY(MenusConnected(w, true));
        QCOMPARE(Status(w), QStringLiteral("Save to Temp4.htm"));
    }

    void wrongPasswordChangesNoMenu()
    {
        TfmMain w(Config(ServiceProcess::kDemoUser, "wrong"));
        Find<QAction>(w, "C1")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("Login Failed. Please check your username and password."),
                                  10000);
        QVERIFY(MenusConnected(w, false));
        QCOMPARE(Find<QTreeView>(w, "ListMsg")->model()->rowCount(), 0);
    }

    void folderSelectedWhileDisconnectedSignsInFirst()
    {
        TfmMain w(Config());
        auto* tree = Find<QTreeWidget>(w, "Explorer");
        tree->setCurrentItem(FolderNode(tree, QStringLiteral("Starred")));
        QTRY_VERIFY_WITH_TIMEOUT(w.connected(), 10000);
        auto* list = Find<QTreeView>(w, "ListMsg");
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount() > 0, 10000);
        auto* threads = static_cast<tarnbox::ui::ThreadListModel*>(list->model());
        for (int r = 0; r < threads->rowCount(); ++r)
            QVERIFY(threads->rowAt(r)->Starred);
    }

    void doubleClickedFolderLoadsWithoutSigningIn()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        Find<QAction>(w, "Disconnect1")->trigger();
        QVERIFY(!w.connected());
        auto* tree = Find<QTreeWidget>(w, "Explorer");
        auto* spam = FolderNode(tree, QStringLiteral("Spam"));
        emit tree->itemDoubleClicked(spam, 0);
        auto* list = Find<QTreeView>(w, "ListMsg");
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount() > 0, 10000); // the last session's cookies still list
        QVERIFY(!w.connected());
    }

    void focusingAThreadOpensItsConversationAndAMessageItsBody()
    {
        auto config = Config();
        auto recording = std::make_shared<RecordingTransport>(
            std::make_shared<tarnbox::core::CurlTransport>(tarnbox::core::TlsSettings{service->caBundle()}));
        config.transport = recording;
        TfmMain w(std::move(config));
        ConnectAndList(w);
        auto* list = Find<QTreeView>(w, "ListMsg");
        auto* conv = Find<QTreeView>(w, "ListConv");
        list->setCurrentIndex(list->model()->index(0, 3));
        QTRY_VERIFY_WITH_TIMEOUT(conv->model()->rowCount() > 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.bodyLines().empty(), 10000);
        const std::string thread = *w.focusedThread();
        QCOMPARE(w.currentThreadId(), thread);

        const int rows = conv->model()->rowCount();
        conv->setCurrentIndex(conv->model()->index(rows - 1, 3));
        QTRY_VERIFY_WITH_TIMEOUT(!w.bodyLines().empty(), 10000);
        QCOMPARE(conv->model()->rowCount(), rows); // the message rows stay
        QCOMPARE(*w.focusedThread(), thread);      // and the focused thread too
        const auto* message = static_cast<tarnbox::ui::MessageListModel*>(conv->model())->rowAt(rows - 1);
        QCOMPARE(recording->urls().back(), "https://" + service->mailHost() + "/gmail?search=inbox&view=cv&th=" +
                                               thread + "&msgs=" + message->MessageId);
    }

    void aListingThatFailsSaysSoAndTheTimerRefreshes()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        service->setFault("http-500", 1, 0, "/gmail");
        w.GetNewMessage();
        QTRY_VERIFY_WITH_TIMEOUT(Status(w).contains(QStringLiteral("HTTP 500")), 10000);
        auto* list = Find<QTreeView>(w, "ListMsg");
        QVERIFY(list->model()->rowCount() >= 50); // the rows on screen stay
        w.GetNewMessage();
        auto* threads = static_cast<tarnbox::ui::ThreadListModel*>(list->model());
        QTRY_VERIFY_WITH_TIMEOUT(!threads->waiting() && threads->rowCount() >= 50, 10000);

        // The refresh timer: off while its refresh runs, on again after it; the conversation stays.
        auto* timer = Find<QTimer>(w, "Timer1");
        QCOMPARE(timer->interval(), 30000);
        timer->setInterval(50);
        list->setCurrentIndex(list->model()->index(0, 3));
        auto* conv = Find<QTreeView>(w, "ListConv");
        QTRY_VERIFY_WITH_TIMEOUT(conv->model()->rowCount() > 0, 10000);
        QSignalSpy listed(&w, &TfmMain::inboxListed);
        w.ToggleTimer();
        QVERIFY(listed.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), 10000);
        QVERIFY(conv->model()->rowCount() > 0 && list->model()->rowCount() >= 50);
        w.ToggleTimer();
        QVERIFY(!timer->isActive());
    }

    // A zone saved in the account window reaches the next listing without a new sign-in, and what
    // is on screen is listed again at once (before, nothing changed until Disconnect and Connect).
    void aSavedZoneReachesTheSessionAtOnce()
    {
        const tarnbox::testing::TempFolder dir("tarnbox-zone");
        auto config = Config();
        auto recording = std::make_shared<RecordingTransport>(
            std::make_shared<tarnbox::core::CurlTransport>(tarnbox::core::TlsSettings{service->caBundle()}));
        config.transport = recording;
        TfmMain w(std::move(config),
                  tarnbox::ui::WindowSettings(dir / "setting.ini", tarnbox::ui::DefaultPasswordStores()));
        ConnectAndList(w);
        const auto requests = [&](const std::string& urlPart, const std::string& cookieEnd) {
            int n = 0;
            for (const auto& request : recording->requests())
                n += request.url.find(urlPart) != std::string::npos && request.cookie.ends_with(cookieEnd) ? 1 : 0;
            return n;
        };
        QCOMPARE(requests("view=tl", ";TZ=-480"), 1);
        const int signIns = requests("ServiceLoginBoxAuth", "");

        tarnbox::ui::TfmAccount* account = w.Account();
        QVERIFY(account != nullptr);
        Find<QCheckBox>(*account, "cbLocalZone")->setChecked(false);
        Find<QComboBox>(*account, "ComboBox1")->setCurrentIndex(16); // -5
        QSignalSpy saved(account, &tarnbox::ui::TfmAccount::saved);
        Find<QPushButton>(*account, "btnSave")->click();
        QVERIFY(saved.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(requests("view=tl", ";TZ=300"), 1, 10000);
        auto* threads = static_cast<tarnbox::ui::ThreadListModel*>(Find<QTreeView>(w, "ListMsg")->model());
        QTRY_VERIFY_WITH_TIMEOUT(!threads->waiting() && threads->rowCount() >= 50, 10000);
        QCOMPARE(requests("ServiceLoginBoxAuth", ""), signIns);
    }

    void minimisingWithoutATrayKeepsTheWindowReachable()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable()); // offscreen has none
        TfmMain w(Config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* showRestore = Find<QAction>(w, "ShowRestore1");
        QCOMPARE(showRestore->text(), QStringLiteral("&Minimize"));
        showRestore->trigger();
        QTRY_VERIFY(w.isMinimized());
        QCOMPARE(showRestore->text(), QStringLiteral("&Restore"));
        QVERIFY(tarnbox::testing::CaughtUp()); // a hide the minimising queued would have run
        QVERIFY(w.isVisible());                // still on the task bar
        showRestore->trigger();
        QTRY_VERIFY(!w.isMinimized());
        QCOMPARE(showRestore->text(), QStringLiteral("&Minimize"));
    }

    // The global hotkey hides and shows the window on every press, wherever the focus is: a
    // grabbed key never moves it, so a window shown but not active used to be "restored" again.
    void theHotKeyTogglesOnEveryPress()
    {
        TfmMain w(Config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow() && !w.isActiveWindow());
        for (const bool hidden : {true, false, true, false}) {
            w.HotKeyPressed();
            QTRY_COMPARE(w.isMinimized() || !w.isVisible(), hidden);
            if (!hidden) // the focus goes elsewhere again, as after a press from another program
                other.activateWindow();
        }
    }

    void tenQuickFocusMovesEndWithTheLastThread()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        auto* list = Find<QTreeView>(w, "ListMsg");
        auto* conv = static_cast<tarnbox::ui::MessageListModel*>(Find<QTreeView>(w, "ListConv")->model());
        for (int r = 0; r < 10; ++r)
            list->setCurrentIndex(list->model()->index(r, 3));
        const std::string last = *w.focusedThread();
        QTRY_VERIFY_WITH_TIMEOUT(conv->rowCount() > 0 && !w.bodyLines().empty(), 10000);
        QVERIFY(tarnbox::testing::Settled(w.bridge())); // nothing of the others arrives later
        // The same thread alone, in a second window, gives the same rows.
        TfmMain alone(Config());
        ConnectAndList(alone);
        auto* aloneList = Find<QTreeView>(alone, "ListMsg");
        auto* threads = static_cast<tarnbox::ui::ThreadListModel*>(aloneList->model());
        aloneList->setCurrentIndex(aloneList->model()->index(threads->rowOf(last), 3));
        auto* aloneConv = static_cast<tarnbox::ui::MessageListModel*>(Find<QTreeView>(alone, "ListConv")->model());
        QTRY_VERIFY_WITH_TIMEOUT(aloneConv->rowCount() > 0 && !alone.bodyLines().empty(), 10000);
        QCOMPARE(conv->rowCount(), aloneConv->rowCount());
        for (int r = 0; r < conv->rowCount(); ++r)
            QCOMPARE(conv->rowAt(r)->MessageId, aloneConv->rowAt(r)->MessageId);
        QCOMPARE(w.bodyLines(), alone.bodyLines());
    }

    void threadActionsChangeTheRowOnlyWhenApplied()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        auto* list = Find<QTreeView>(w, "ListMsg");
        auto* threads = static_cast<tarnbox::ui::ThreadListModel*>(list->model());
        int unread = -1;
        for (int r = 0; r < threads->rowCount() && unread < 0; ++r)
            if (threads->rowAt(r)->Unread && !threads->rowAt(r)->Starred)
                unread = r;
        QVERIFY(unread >= 0);
        list->setCurrentIndex(threads->index(unread, 3));
        const std::string id = *w.focusedThread();
        // Opened, it has been read.
        QTRY_VERIFY_WITH_TIMEOUT(!threads->rowAt(threads->rowOf(id))->Unread, 10000);

        Find<QAction>(w, "MarkasUnread1")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(threads->rowAt(threads->rowOf(id))->Unread, 10000);
        Find<QAction>(w, "Star1")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(threads->rowAt(threads->rowOf(id))->Starred, 10000);
        QVERIFY(threads->rowAt(threads->rowOf(id))->Unread);
        QCOMPARE(Find<QAction>(w, "Star1")->text(), QStringLiteral("Star"));
        Find<QMenu>(w, "PopupMenu1")->aboutToShow();
        QCOMPARE(Find<QAction>(w, "Star1")->text(), QStringLiteral("Remove star")); // it follows the row
        Find<QAction>(w, "N2")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!threads->rowAt(threads->rowOf(id))->Unread, 10000);
        Find<QAction>(w, "MarkasUnread1")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(threads->rowAt(threads->rowOf(id))->Unread, 10000);

        // A refusal leaves the row and says why.
        service->setFault("http-500", 1, 0, "/gmail");
        Find<QAction>(w, "N2")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(Status(w).contains(QStringLiteral("HTTP 500")), 10000);
        QVERIFY(threads->rowAt(threads->rowOf(id))->Unread);

        // Trash takes the row out and the focus moves to the row that took its place.
        const int before = threads->rowCount();
        Find<QAction>(w, "trash1")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(threads->rowCount(), before - 1, 10000);
        QCOMPARE(threads->rowOf(id), -1);
        QVERIFY(w.focusedThread() && *w.focusedThread() != id); // the next row has the focus
    }

    void bothDisconnectVariants()
    {
        for (const bool menu : {true, false}) {
            TfmMain w(Config());
            ConnectAndList(w);
            auto* list = Find<QTreeView>(w, "ListMsg");
            list->setCurrentIndex(list->model()->index(0, 3));
            auto* body = Find<tarnbox::ui::BodyView>(w, "WebBrowser1");
            QTRY_VERIFY_WITH_TIMEOUT(!body->toPlainText().isEmpty(), 10000);
            Find<QAction>(w, menu ? "Disconnect1" : "Disconnect2")->trigger();
            QVERIFY(MenusConnected(w, false));
            QCOMPARE(list->model()->rowCount(), 0);
            QCOMPARE(Find<QTreeView>(w, "ListConv")->model()->rowCount(), 0);
            QVERIFY(!w.focusedThread());
            QCOMPARE(body->toPlainText().isEmpty(), menu); // the tray's variant keeps the body
            Find<QAction>(w, "Reply1")->trigger();         // nothing focused: nothing happens
        }
    }

    void timerButtonCaptions()
    {
        TfmMain w(Config());
        auto* button = Find<QPushButton>(w, "Button1");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("Stop timer"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("Start timer"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
