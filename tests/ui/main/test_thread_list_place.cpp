// The main window's thread list keeps the reader's place against a real tarnbox-service: the
// refresh timer updates the inbox in place, a failed listing leaves the rows, old rows take no
// clicks while a new listing waits, nodes without a listing clear the view, and a trashed thread's
// conversation goes with it.
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/FolderNode.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/Settled.h"
#include "ui/main/BodyView.h"
#include "ui/main/ConversationCards.h"
#include "ui/main/MessageListModel.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

using tarnbox::testing::Find;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::MessageListModel;
using tarnbox::ui::TfmMain;
using tarnbox::ui::ThreadListModel;

class TestThreadListPlace : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    struct View
    {
        TfmMain& w;
        QTreeView* list;
        ThreadListModel* threads;
        QTreeView* conv;
        MessageListModel* messages;
        tarnbox::ui::BodyView* body;
        QTreeWidget* tree;

        explicit View(TfmMain& window)
            : w(window), list(Find<QTreeView>(window, "ListMsg")),
              threads(static_cast<ThreadListModel*>(list->model())), conv(Find<QTreeView>(window, "ListConv")),
              messages(static_cast<MessageListModel*>(conv->model())),
              body(Find<tarnbox::ui::BodyView>(window, "WebBrowser1")), tree(Find<QTreeWidget>(window, "Explorer"))
        {}
        QString status() const { return w.findChild<QLabel*>(QStringLiteral("StatusText"))->text(); }
        std::string idAt(int row) const { return threads->rowAt(row)->ThreadId; }
        std::vector<std::string> ids() const
        {
            std::vector<std::string> all;
            for (int r = 0; r < threads->rowCount(); ++r)
                all.push_back(idAt(r));
            return all;
        }
        // Focuses a row and waits for its conversation, its body and the end of its operation (which
        // reads the counts again when the conversation was unread: a fault set next meets only what
        // the test asks for).
        bool open(int row) const
        {
            QSignalSpy finished(&w.bridge(), &tarnbox::ui::EngineBridge::operationFinished);
            list->setCurrentIndex(threads->index(row, ThreadListModel::FromColumn));
            return QTest::qWaitFor(
                [&] {
                    return messages->rowCount() > 0 && !body->toPlainText().isEmpty() &&
                           std::any_of(finished.begin(), finished.end(), [](const QList<QVariant>& args) {
                               return args[1].value<tarnbox::engine::OperationKind>() ==
                                      tarnbox::engine::OperationKind::OpenConversation;
                           });
                },
                10000);
        }
        void selectNode(const QString& caption) const
        {
            tree->setCurrentItem(tarnbox::testing::FolderNode(tree, caption));
        }
    };

    static void ConnectAndList(View& v)
    {
        v.w.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(v.w.connected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(v.threads->rowCount() >= 50, 10000);
    }

    // A new thread in the demo inbox, sent through the window's own session.
    static void NewInboxThread(View& v, const QString& subject, const std::string& threadId = {})
    {
        QSignalSpy finished(&v.w.bridge(), &tarnbox::ui::EngineBridge::operationFinished);
        tarnbox::protocol::MailMessage message;
        message.To = ServiceProcess::demoAddress();
        message.Subject = subject.toStdU16String();
        message.Body = u"Fresh news: " + subject.toStdU16String(); // no two alike: bodies tell rows apart
        message.ThreadId = threadId; // to oneself in a thread: the message joins that thread
        const auto id = v.w.bridge().engine().send(std::move(message));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(finished.begin(), finished.end(),
                                             [id](const QList<QVariant>& args) {
                                                 return args.at(0).value<tarnbox::engine::OperationId>() == id;
                                             }),
                                 10000);
    }

    // Runs one tick of the refresh timer and waits for its inbox listing.
    static void Tick(View& v)
    {
        QSignalSpy listed(&v.w, &TfmMain::inboxListed);
        auto* timer = Find<QTimer>(v.w, "Timer1");
        timer->setInterval(10);
        v.w.ToggleTimer();
        QVERIFY(listed.wait(10000));
        v.w.ToggleTimer();
        QVERIFY(tarnbox::testing::CaughtUp()); // the view has laid out the rows the report changed
    }

    // The service forgets every mail session: the next page is its sign-in box.
    void EndMailSessions() { service->endSessions(); }

    // The mail service's next answers go wrong (count of them; 0: until cleared), or with
    // "signed-out" every mail session ends.
    void Spoil(const QString& fault, int count)
    {
        if (fault == QStringLiteral("signed-out")) {
            EndMailSessions();
            service->setFault("refuse-signin"); // and no new sign-in mends it
        } else
            service->setFault(fault.toStdString(), count, 0, "/gmail");
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<tarnbox::engine::OperationId>("tarnbox::engine::OperationId");
        service = std::make_unique<ServiceProcess>();
    }
    void init() { service->clearFaults(); }
    void cleanupTestCase() { service.reset(); }

    void refreshTimerUpdatesTheInboxInPlace()
    {
        TfmMain w(Config());
        w.resize(943, 596);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        View v(w);
        ConnectAndList(v);
        QVERIFY(v.open(3));
        const std::string focused = *w.focusedThread();
        const QString body = v.body->toPlainText();
        const int messages = v.messages->rowCount();
        const std::vector<std::string> before = v.ids();
        QSignalSpy conversationReset(v.messages, &QAbstractItemModel::modelReset);
        QSignalSpy listReset(v.threads, &QAbstractItemModel::modelReset);

        NewInboxThread(v, QStringLiteral("Refresh in place"));
        Tick(v);
        // One page: the new thread on top, the last one pushed off the page.
        QTRY_COMPARE_WITH_TIMEOUT(v.threads->data(v.threads->index(0, ThreadListModel::SubjectColumn)).toString(),
                                  QStringLiteral("Refresh in place"), 5000);
        const std::vector<std::string> after = v.ids();
        QCOMPARE(after.size(), before.size());
        QCOMPARE(std::vector<std::string>(after.begin() + 1, after.end()),
                 std::vector<std::string>(before.begin(), before.end() - 1));
        // The reader's thread, its conversation, body and selection are where they were.
        QCOMPARE(*w.focusedThread(), focused);
        QCOMPARE(v.idAt(v.list->currentIndex().row()), focused);
        QVERIFY(v.list->selectionModel()->isRowSelected(v.list->currentIndex().row(), {}));
        QCOMPARE(v.messages->rowCount(), messages);
        QCOMPARE(v.body->toPlainText(), body);
        QCOMPARE(conversationReset.count(), 0);
        QCOMPARE(listReset.count(), 0);
        QVERIFY(Find<QTimer>(w, "Timer1")->interval() > 0);

        // Scrolled down, the rows in view stay in view.
        QScrollBar* scroll = v.list->verticalScrollBar();
        QVERIFY(scroll->maximum() > 10);
        scroll->setValue(10);
        const std::string top = v.idAt(v.list->indexAt(QPoint(0, 0)).row());
        NewInboxThread(v, QStringLiteral("Refresh in place, scrolled"));
        Tick(v);
        QTRY_COMPARE_WITH_TIMEOUT(v.threads->data(v.threads->index(0, ThreadListModel::SubjectColumn)).toString(),
                                  QStringLiteral("Refresh in place, scrolled"), 5000);
        QCOMPARE(v.idAt(v.list->indexAt(QPoint(0, 0)).row()), top);
        QCOMPARE(*w.focusedThread(), focused);
    }

    // Ctrl+G is a check made now: the reader's thread stays open, and a message new in it adds its card.
    void getNewMessageRefreshesInPlaceAndAddsTheNewCard()
    {
        TfmMain w(Config());
        View v(w);
        ConnectAndList(v);
        QVERIFY(v.open(3));
        const std::string focused = *w.focusedThread();
        const int messages = v.messages->rowCount();
        const auto cards = w.cards().cards().size();
        QSignalSpy listReset(v.threads, &QAbstractItemModel::modelReset);
        QSignalSpy conversationReset(v.messages, &QAbstractItemModel::modelReset);

        NewInboxThread(v, QStringLiteral("Re: in the open thread"), focused);
        w.GetNewMessage();
        // It is still the thread read, selected, its conversation grown by one.
        QTRY_COMPARE_WITH_TIMEOUT(v.messages->rowCount(), messages + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w.cards().cards().size(), cards + 1, 10000);
        QCOMPARE(w.cards().cards().back().subject, std::string("Re: in the open thread"));
        QCOMPARE(*w.focusedThread(), focused);
        QCOMPARE(v.idAt(v.list->currentIndex().row()), focused);
        QVERIFY(v.list->selectionModel()->isRowSelected(v.list->currentIndex().row(), {}));
        QCOMPARE(listReset.count(), 0);
        QCOMPARE(conversationReset.count(), 0);
    }

    // A click on the folder already on screen lists it again: new mail shows without a timer.
    void choosingTheFolderOnScreenListsItAgain()
    {
        TfmMain w(Config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        View v(w);
        ConnectAndList(v);
        QTreeWidgetItem* inbox = tarnbox::testing::FolderNode(v.tree, QStringLiteral("Inbox"));
        QTRY_COMPARE(v.tree->currentItem(), inbox);
        NewInboxThread(v, QStringLiteral("Listed again"));
        QTest::mouseClick(v.tree->viewport(), Qt::LeftButton, {}, v.tree->visualItemRect(inbox).center());
        QTRY_COMPARE_WITH_TIMEOUT(v.threads->data(v.threads->index(0, ThreadListModel::SubjectColumn)).toString(),
                                  QStringLiteral("Listed again"), 10000);
    }

    void refreshLeavesAnotherFolderOnScreen()
    {
        TfmMain w(Config());
        View v(w);
        ConnectAndList(v);
        v.selectNode(QStringLiteral("Starred"));
        QTRY_VERIFY_WITH_TIMEOUT(!v.threads->waiting() && v.threads->rowCount() > 0 && v.threads->rowAt(0)->Starred,
                                 10000);
        const std::vector<std::string> starred = v.ids();
        QVERIFY(v.open(0));
        Tick(v);
        QCOMPARE(v.ids(), starred);
        QVERIFY(v.messages->rowCount() > 0);
        QCOMPARE(v.tree->currentItem()->text(0), QStringLiteral("Starred"));
    }

    void aFailedListingLeavesTheRowsAndSaysWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("byTimer");
        QTest::addColumn<QString>("says");
        QTest::newRow("folder, HTTP 500") << "http-500" << false << "HTTP 500";
        QTest::newRow("folder, dropped body") << "drop-body" << false << "Cannot reach the mail service";
        QTest::newRow("refresh timer, HTTP 500") << "http-500" << true << "HTTP 500";
        QTest::newRow("folder, signed out") << "signed-out" << false << "Session expired";
    }
    void aFailedListingLeavesTheRowsAndSaysWhy()
    {
        QFETCH(QString, fault);
        QFETCH(bool, byTimer);
        QFETCH(QString, says);
        TfmMain w(Config());
        View v(w);
        ConnectAndList(v);
        QVERIFY(v.open(1));
        const std::vector<std::string> before = v.ids();
        Spoil(fault, byTimer ? 0 : 1); // every tick fails
        if (byTimer) {
            Find<QTimer>(w, "Timer1")->setInterval(10);
            w.ToggleTimer();
            QTRY_VERIFY_WITH_TIMEOUT(v.status().contains(says), 10000);
            w.ToggleTimer();
            QVERIFY(v.messages->rowCount() > 0); // nor does a failed refresh touch the conversation
        } else {
            v.selectNode(QStringLiteral("Sent Mail"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(v.status().contains(says), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!v.threads->waiting(), 10000);
        QCOMPARE(v.ids(), before);
        QVERIFY(v.threads->flags(v.threads->index(0, 3)) & Qt::ItemIsEnabled);
    }

    void aConversationThatFailsToOpenLeavesNoOtherThreadsText_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("says");
        QTest::newRow("HTTP 500") << "http-500"
                                  << "HTTP 500";
        QTest::newRow("signed out") << "signed-out"
                                    << "Session expired";
    }
    void aConversationThatFailsToOpenLeavesNoOtherThreadsText()
    {
        QFETCH(QString, fault);
        QFETCH(QString, says);
        TfmMain w(Config());
        View v(w);
        ConnectAndList(v);
        QVERIFY(v.open(1));
        Spoil(fault, 1);
        v.list->setCurrentIndex(v.threads->index(2, ThreadListModel::FromColumn));
        QTRY_VERIFY_WITH_TIMEOUT(v.status().contains(says), 10000);
        QCOMPARE(v.messages->rowCount(), 0);
        QCOMPARE(v.body->toPlainText(), QString()); // the row chosen is not the one whose text stood there
    }

    void oldRowsTakeNoClicksWhileANewListingWaits()
    {
        TfmMain w(Config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        View v(w);
        ConnectAndList(v);
        service->setFault("slow", 1, 1500, "/gmail");
        v.selectNode(QStringLiteral("Starred"));
        QTRY_VERIFY_WITH_TIMEOUT(v.threads->waiting(), 5000);
        QVERIFY(v.threads->rowCount() >= 50); // still the inbox, greyed
        QVERIFY(!(v.threads->flags(v.threads->index(2, 3)) & Qt::ItemIsEnabled));
        const QRect row = v.list->visualRect(v.threads->index(2, ThreadListModel::SubjectColumn));
        QTest::mouseClick(v.list->viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(!w.focusedThread());
        QTRY_VERIFY_WITH_TIMEOUT(!v.threads->waiting(), 10000);
        for (int r = 0; r < v.threads->rowCount(); ++r)
            QVERIFY(v.threads->rowAt(r)->Starred);
        QVERIFY(v.threads->flags(v.threads->index(0, 3)) & Qt::ItemIsEnabled);

        // A conversation asked just before another folder is not shown under it.
        service->setFault("slow", 1, 800, "/gmail");
        v.list->setCurrentIndex(v.threads->index(0, ThreadListModel::FromColumn));
        v.selectNode(QStringLiteral("Inbox"));
        QTRY_VERIFY_WITH_TIMEOUT(!v.threads->waiting() && !v.threads->rowAt(0)->Starred, 10000);
        QVERIFY(tarnbox::testing::Settled(w.bridge())); // a conversation it opened would be here
        QCOMPARE(v.messages->rowCount(), 0);
        QVERIFY(!w.focusedThread());
        QVERIFY(v.body->toPlainText().isEmpty());
    }

    void nodesWithoutAListingClearTheView_data()
    {
        QTest::addColumn<QString>("node");
        for (const char* node : {"Messages", "Label", "Contacts", "Organizer", "Calendar", "Scripts"})
            QTest::newRow(node) << QString::fromLatin1(node);
    }
    void nodesWithoutAListingClearTheView()
    {
        QFETCH(QString, node);
        TfmMain w(Config());
        View v(w);
        ConnectAndList(v);
        QVERIFY(v.open(0));
        v.selectNode(node);
        QTRY_COMPARE_WITH_TIMEOUT(v.threads->rowCount(), 0, 5000);
        QCOMPARE(v.messages->rowCount(), 0);
        QVERIFY(v.body->toPlainText().isEmpty());
        QVERIFY(!w.focusedThread());
        v.selectNode(QStringLiteral("Inbox")); // and a folder lists again
        QTRY_VERIFY_WITH_TIMEOUT(v.threads->rowCount() >= 50, 10000);
    }

    void trashingTheFocusedThreadOpensTheNextRow()
    {
        TfmMain w(Config());
        View v(w);
        ConnectAndList(v);
        QSignalSpy finished(&w.bridge(), &tarnbox::ui::EngineBridge::operationFinished);
        struct Case
        {
            const char* name;
            int row;          // focused and trashed; -1: the last row
            int expected;     // the row that has the focus after, in the list before the trash
            int selected = 1; // rows selected from row on, trashed together
        };
        for (const Case c : {Case{"middle row: the one below", 2, 3}, Case{"last row: the one above", -1, -2},
                             Case{"three selected, the first focused: the one below all three", 1, 4, 3}}) {
            const int rows = v.threads->rowCount();
            const int row = c.row >= 0 ? c.row : rows - 1;
            const std::string next = v.idAt(c.expected >= 0 ? c.expected : rows + c.expected);
            QVERIFY2(v.open(row), c.name);
            std::set<std::string> trashed;
            for (int r = row; r < row + c.selected; ++r) {
                trashed.insert(v.idAt(r));
                v.list->selectionModel()->select(v.threads->index(r, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            // The focus never lands on a row that is on its way out (each would open its conversation).
            std::vector<std::string> focused;
            const auto watch = connect(v.list->selectionModel(), &QItemSelectionModel::currentChanged, this,
                                       [&](const QModelIndex& current) {
                                           if (current.isValid())
                                               focused.push_back(v.idAt(current.row()));
                                       });
            const QString trashedBody = v.body->toPlainText();
            Find<QAction>(w, "trash1")->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(v.threads->rowCount(), rows - c.selected, 10000);
            disconnect(watch);
            for (const std::string& id : focused)
                QVERIFY2(!trashed.count(id), c.name);
            QVERIFY2(w.focusedThread() == next, c.name);
            QCOMPARE(v.idAt(v.list->currentIndex().row()), next);
            QTRY_VERIFY_WITH_TIMEOUT(v.messages->rowCount() > 0 && !v.body->toPlainText().isEmpty(), 10000);
            QVERIFY2(v.body->toPlainText() != trashedBody, c.name);
            QCOMPARE(w.currentThreadId(), next);
        }
    }
};

QTEST_MAIN(TestThreadListPlace)
#include "test_thread_list_place.moc"
