// The main window's listings against a real tarnbox-service: every page of a folder, the counts,
// labels and quota that listings report, a label, a search and the way back from it.
#include "tests/support/RecordingTransport.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/FolderNode.h"
#include "tests/ui/ReadingWindow.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/Settled.h"
#include "ui/main/ListPaging.h"
#include "ui/main/SessionController.h"
#include "ui/main/ThreadCommands.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <memory>

using tarnbox::testing::Find;
using tarnbox::testing::FolderNode;
using tarnbox::testing::RecordingTransport;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::TfmMain;

namespace {

QSet<QString> ThreadIds(QTreeView* list)
{
    QSet<QString> ids;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        ids.insert(list->model()->index(row, tarnbox::ui::ThreadListModel::IdColumn).data().toString());
    return ids;
}

int Requests(const RecordingTransport& transport, const char* part)
{
    int n = 0;
    for (const auto& url : transport.urls())
        n += url.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// Ends the service's mail sessions just before the next conversation is asked for, once armed.
class ExpiringTransport : public tarnbox::core::HttpTransport
{
public:
    ExpiringTransport(std::shared_ptr<tarnbox::core::HttpTransport> real, const ServiceProcess& service)
        : real_(std::move(real)), service_(service)
    {}
    void arm() { armed_ = true; }

    tarnbox::core::RawResponse perform(const tarnbox::core::TransferRequest& request,
                                       const tarnbox::core::ProgressCallback& progress, std::stop_token stop) override
    {
        if (request.url.find("view=cv") != std::string::npos && armed_.exchange(false))
            service_.endSessions();
        return real_->perform(request, progress, std::move(stop));
    }

private:
    std::shared_ptr<tarnbox::core::HttpTransport> real_;
    const ServiceProcess& service_;
    std::atomic<bool> armed_{false};
};

} // namespace

class TestMainListing : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::shared_ptr<RecordingTransport> recording;
    std::shared_ptr<ExpiringTransport> expiring;

    std::unique_ptr<TfmMain> Window()
    {
        auto config = Config();
        expiring = std::make_shared<ExpiringTransport>(
            std::make_shared<tarnbox::core::CurlTransport>(tarnbox::core::TlsSettings{service->caBundle()}), *service);
        recording = std::make_shared<RecordingTransport>(expiring);
        config.transport = recording;
        auto w = std::make_unique<TfmMain>(std::move(config));
        w->show();
        new QAbstractItemModelTester(Find<QTreeView>(*w, "ListMsg")->model(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, w.get());
        w->Connect();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(w->connected(), 10000); }();
        return w;
    }

    static QString Line(TfmMain& w, const char* name) { return Find<QLabel>(w, name)->text(); }

private slots:
    void initTestCase() { service = std::make_unique<ServiceProcess>(); }
    void cleanupTestCase() { service.reset(); }

    void scrollingToTheEndLoadsTheNextPageAndEndReachesTheLastThread()
    {
        auto w = Window();
        auto* list = Find<QTreeView>(*w, "ListMsg");
        QTRY_VERIFY_WITH_TIMEOUT(Line(*w, "PageLine").startsWith(QStringLiteral("1\u201350 of ")), 10000);
        const int total = Line(*w, "PageLine").section(QStringLiteral(" of "), 1).toInt();
        QVERIFY2(total > 150, qPrintable(Line(*w, "PageLine")));
        QCOMPARE(list->model()->rowCount(), 50);

        list->setFocus();
        // The rows are counted before the view lays them out; a scroll bar without its range
        // has no end to scroll to.
        QTRY_VERIFY_WITH_TIMEOUT(list->verticalScrollBar()->maximum() > 0, 5000);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 100, 10000);
        QCOMPARE(Line(*w, "PageLine"), QStringLiteral("1\u2013100 of %1").arg(total));
        QCOMPARE(Requests(*recording, "start=50&"), 1);

        // End holds the pages it follows (here until the last) and adds them at once.
        w->findChild<tarnbox::ui::ListPaging*>()->setHoldMs(600000);
        QSignalSpy added(list->model(), &QAbstractItemModel::rowsInserted);
        QTest::keyClick(list, Qt::Key_End);
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), total, 20000);
        QCOMPARE(added.size(), 1);
        QCOMPARE(ThreadIds(list).size(), total); // no thread twice
        QTRY_COMPARE_WITH_TIMEOUT(list->currentIndex().row(), total - 1, 5000);
        QCOMPARE(Line(*w, "PageLine"), QStringLiteral("1\u2013%1 of %1").arg(total));

        // Another folder starts at its first thread, not where the last one was scrolled to (and
        // so asks for no second page of its own).
        auto* tree = Find<QTreeWidget>(*w, "Explorer");
        tree->setCurrentItem(FolderNode(tree, QStringLiteral("All Mail")));
        QTRY_VERIFY_WITH_TIMEOUT(Line(*w, "PageLine").startsWith(QStringLiteral("1\u201350 of ")), 10000);
        // Laid out (a page asked for near the end would be on its way now), and every request ended.
        QTRY_VERIFY_WITH_TIMEOUT(list->verticalScrollBar()->maximum() > 0, 5000);
        QVERIFY(tarnbox::testing::Settled(w->bridge()));
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        QCOMPARE(list->model()->rowCount(), 50);
    }

    void theTreeShowsCountsAndLabelsAndTheStatusBarTheQuota()
    {
        auto w = Window();
        auto* tree = Find<QTreeWidget>(*w, "Explorer");
        QTRY_VERIFY_WITH_TIMEOUT(FolderNode(tree, QStringLiteral("Inbox"))->text(0).contains(QLatin1Char('(')), 10000);
        // The page's counts, labels and quota come one after another: wait for the last of them.
        QTRY_VERIFY_WITH_TIMEOUT(!Line(*w, "QuotaLine").isEmpty(), 10000);
        const QRegularExpression counted(QStringLiteral("^Inbox \\((\\d+)\\)$"));
        const auto inbox = counted.match(FolderNode(tree, QStringLiteral("Inbox"))->text(0));
        QVERIFY(inbox.hasMatch());
        QVERIFY(FolderNode(tree, QStringLiteral("Inbox"))->font(0).bold());
        // The tree highlights what the list shows, and the keys start in the list.
        QCOMPARE(tree->currentItem(), FolderNode(tree, QStringLiteral("Inbox")));
        QVERIFY(tree->currentItem()->parent()->isExpanded());
        QCOMPARE(w->focusWidget(), Find<QTreeView>(*w, "ListMsg"));
        QVERIFY(FolderNode(tree, QStringLiteral("Drafts"))->text(0).startsWith(QStringLiteral("Drafts (")));
        QVERIFY(!FolderNode(tree, QStringLiteral("Drafts"))->font(0).bold());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+ MB \\(\\d+%\\) of 1000 MB$"))
                    .match(Line(*w, "QuotaLine"))
                    .hasMatch());
        QVERIFY(w->findChild<QSystemTrayIcon*>()->toolTip().endsWith(inbox.captured(1) + QStringLiteral(" unread")));

        QTreeWidgetItem* labels = FolderNode(tree, QStringLiteral("Label"));
        QVERIFY(labels->childCount() >= 3);
        QTreeWidgetItem* work = FolderNode(tree, QStringLiteral("work"));
        QVERIFY(work && work->parent() == labels);

        // A failed listing keeps the counts it cannot renew.
        const QString before = FolderNode(tree, QStringLiteral("Inbox"))->text(0);
        const QString pageLine = Line(*w, "PageLine");
        service->setFault("http-500", 1, 0, "/gmail");
        w->RefreshInbox();
        QTRY_VERIFY_WITH_TIMEOUT(Find<QLabel>(*w, "StatusText")->text().contains(QStringLiteral("500")), 10000);
        QCOMPARE(Find<QLabel>(*w, "StatusText")->toolTip(), Find<QLabel>(*w, "StatusText")->text());
        QCOMPARE(FolderNode(tree, QStringLiteral("Inbox"))->text(0), before);
        QCOMPARE(Line(*w, "PageLine"), pageLine);
        QVERIFY(FolderNode(tree, QStringLiteral("work")));
        service->clearFaults();
    }

    void aThreadActionUpdatesTheCountsWithoutAListing()
    {
        auto w = Window();
        auto* tree = Find<QTreeWidget>(*w, "Explorer");
        auto* list = Find<QTreeView>(*w, "ListMsg");
        QTRY_VERIFY_WITH_TIMEOUT(FolderNode(tree, QStringLiteral("Inbox"))->text(0).contains(QLatin1Char('(')), 10000);
        auto* model = qobject_cast<tarnbox::ui::ThreadListModel*>(list->model());
        QVERIFY(model);
        int row = 0;
        while (row < model->rowCount() && !model->rowAt(row)->Unread)
            ++row;
        QVERIFY(row < model->rowCount());
        const auto inboxCount = [&] {
            const QString caption = FolderNode(tree, QStringLiteral("Inbox"))->text(0);
            return caption.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0).toInt();
        };
        const int before = inboxCount();
        // Opening it reads it: the row and the count say so once the conversation has loaded.
        list->setCurrentIndex(model->index(row, 0));
        QTRY_COMPARE_WITH_TIMEOUT(inboxCount(), before - 1, 10000);
        QVERIFY(!model->rowAt(row)->Unread);
        QVERIFY(w->findChild<QSystemTrayIcon*>()->toolTip().endsWith(QString::number(before - 1) +
                                                                     QStringLiteral(" unread")));
        const int listings = Requests(*recording, "view=tl");

        Find<QAction>(*w, "MsgUnread")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(inboxCount(), before, 10000);
        Find<QAction>(*w, "MsgRead")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(inboxCount(), before - 1, 10000);
        QVERIFY(!model->rowAt(row)->Unread);
        Find<QAction>(*w, "MsgUnread")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(inboxCount(), before, 10000);
        // Each action read the counts once, from the inbox's first page.
        QCOMPARE(Requests(*recording, "view=tl"), listings + 3);
    }

    void aLabelAndASearchAreListedAndEscGoesBack()
    {
        auto w = Window();
        auto* tree = Find<QTreeWidget>(*w, "Explorer");
        auto* list = Find<QTreeView>(*w, "ListMsg");
        QTRY_VERIFY_WITH_TIMEOUT(FolderNode(tree, QStringLiteral("work")) != nullptr, 10000);
        tree->setCurrentItem(FolderNode(tree, QStringLiteral("work")));
        QTRY_COMPARE_WITH_TIMEOUT(Requests(*recording, "search=cat&cat=work&view=tl&start=0&"), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(Line(*w, "PageLine").contains(QStringLiteral(" of ")), 10000);
        const QSet<QString> labelled = ThreadIds(list);
        QVERIFY(!labelled.isEmpty());

        // Typing asks nothing; Enter runs the search under its own node.
        auto* field = Find<QLineEdit>(*w, "SearchField");
        QCOMPARE(field->placeholderText(), QStringLiteral("Search mail"));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("booking"));
        QVERIFY(tarnbox::testing::Settled(w->bridge()));
        QCOMPARE(Requests(*recording, "search=query"), 0);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(Requests(*recording, "search=query&q=booking&"), 1, 5000);
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Search results"));
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount() > 0 && ThreadIds(list) != labelled, 10000);
        // Down goes on to the first result.
        QTest::keyClick(field, Qt::Key_Down);
        QVERIFY(w->focusWidget() == list);
        QCOMPARE(list->currentIndex().row(), 0);
        field->setFocus();

        // Esc empties the field and lists the label again.
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(field->text().isEmpty());
        QCOMPARE(tree->currentItem(), FolderNode(tree, QStringLiteral("work")));
        QTRY_COMPARE_WITH_TIMEOUT(Requests(*recording, "search=cat&cat=work&view=tl&start=0&"), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ThreadIds(list), labelled, 10000);

        // A query the service cannot understand says why, and lists nothing.
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("\"lunch"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(
            Find<QLabel>(*w, "StatusText")->text().startsWith(QStringLiteral("Search could not be understood: ")),
            10000);
        QCOMPARE(list->model()->rowCount(), 0);
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(ThreadIds(list), labelled, 10000);

        // "/" outside a text field goes to the search field; inside one it is a character.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Slash);
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("a/b"));
        QCOMPARE(field->text(), QStringLiteral("a/b"));
    }
    void rowsAnActionTakesOutShiftTheNextPageAndTheSummaryStays()
    {
        auto w = Window();
        auto* list = Find<QTreeView>(*w, "ListMsg");
        auto* model = static_cast<tarnbox::ui::ThreadListModel*>(list->model());
        QTRY_VERIFY_WITH_TIMEOUT(Line(*w, "PageLine").startsWith(QStringLiteral("1\u201350 of ")), 10000);
        const int total = Line(*w, "PageLine").section(QStringLiteral(" of "), 1).toInt();

        // Three threads of the first page, the focused one among them, archived together.
        std::vector<std::string> archived;
        for (int r = 10; r < 13; ++r)
            archived.push_back(model->rowAt(r)->ThreadId);
        list->setCurrentIndex(model->index(10, 0));
        list->selectionModel()->select(QItemSelection(model->index(10, 0), model->index(12, 0)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTRY_VERIFY_WITH_TIMEOUT(w->cards().shown() > 0, 10000);
        QVERIFY(w->commands().run(tarnbox::protocol::ThreadAction::Archive));
        QTRY_COMPARE_WITH_TIMEOUT(Line(*w, "PageLine"), QStringLiteral("1\u201347 of %1").arg(total - 3), 10000);

        // The next thread took the focus and opened after the actions; its page does not hide their summary.
        auto* conv = Find<QTreeView>(*w, "ListConv");
        QTRY_VERIFY_WITH_TIMEOUT(conv->model()->rowCount() > 0, 10000);
        QCOMPARE(model->rowAt(list->currentIndex().row())->ThreadId, model->rowAt(10)->ThreadId);
        QCOMPARE(tarnbox::testing::Status(*w), QStringLiteral("3 conversations archived"));

        // The later pages start where the service now has them: End reaches every thread left.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_End);
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), total - 3, 20000);
        QCOMPARE(ThreadIds(list).size(), total - 3);
        for (const std::string& id : archived)
            service->toInbox(id);
    }

    // Qt makes the first row current when a list without one gets the focus; opening it would
    // mark a thread read that nobody chose.
    void theFocusComingBackOpensNoThread()
    {
        auto w = Window();
        auto* list = Find<QTreeView>(*w, "ListMsg");
        QTRY_VERIFY_WITH_TIMEOUT(Line(*w, "PageLine").startsWith(QStringLiteral("1\u201350 of ")), 10000);
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        Find<QLineEdit>(*w, "SearchField")->setFocus(Qt::TabFocusReason);
        // Laid out with its scroll bar shown (the columns narrowed for it), and painting again: a frame
        // that held its paints while the rows came has ended.
        QTRY_VERIFY_WITH_TIMEOUT(list->verticalScrollBar()->isVisible() && list->updatesEnabled(), 5000);
        QVERIFY(tarnbox::testing::CaughtUp());
        const QImage unfocused = list->viewport()->grab().toImage();
        for (auto reason : {Qt::TabFocusReason, Qt::PopupFocusReason, Qt::ActiveWindowFocusReason})
            list->setFocus(reason);
        QVERIFY(tarnbox::testing::CaughtUp());
        QVERIFY(tarnbox::testing::Settled(w->bridge()));
        QCOMPARE(Requests(*recording, "view=cv"), 0);
        QCOMPARE(w->cards().shown(), 0);
        // Yet the focus shows: the first row is framed.
        const QImage focused = list->viewport()->grab().toImage();
        const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
        const int width = std::min(focused.width(), unfocused.width());
        QVERIFY(focused.copy(0, 0, width, rowHeight) != unfocused.copy(0, 0, width, rowHeight));
        QCOMPARE(focused.copy(0, rowHeight + 2, width, rowHeight), unfocused.copy(0, rowHeight + 2, width, rowHeight));
        // The keys still start at the first thread.
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(Requests(*recording, "view=cv"), 1, 5000);
        QCOMPARE(list->currentIndex().row(), 0);
    }

    void theConversationAnActionMovesToStillSaysTheSessionEnded()
    {
        auto w = Window();
        auto* list = Find<QTreeView>(*w, "ListMsg");
        auto* model = static_cast<tarnbox::ui::ThreadListModel*>(list->model());
        QTRY_VERIFY_WITH_TIMEOUT(Line(*w, "PageLine").startsWith(QStringLiteral("1\u201350 of ")), 10000);
        const std::string archived = model->rowAt(5)->ThreadId;
        list->setCurrentIndex(model->index(5, 0));
        QTRY_VERIFY_WITH_TIMEOUT(w->cards().shown() > 0, 10000);

        // The archive is done; the next thread's page is the first to find the session gone, and
        // no new sign-in mends it.
        service->setFault("refuse-signin");
        expiring->arm();
        QVERIFY(w->commands().run(tarnbox::protocol::ThreadAction::Archive));
        QTRY_VERIFY_WITH_TIMEOUT(!w->connected(), 10000);
        QVERIFY2(tarnbox::testing::Status(*w).startsWith(QStringLiteral("Session expired. Please Connect again. ")),
                 qPrintable(tarnbox::testing::Status(*w)));
        service->clearFaults();
        service->toInbox(archived);
    }

    // The service ended the session (it restarted, or a day passed): the next page signs in
    // again by itself, the conversation opens, and the window never shows itself signed out.
    void anEndedSessionSignsInAgainByItself()
    {
        auto w = Window();
        auto* list = Find<QTreeView>(*w, "ListMsg");
        QTRY_VERIFY_WITH_TIMEOUT(Line(*w, "PageLine").startsWith(QStringLiteral("1\u201350 of ")), 10000);
        QSignalSpy connection(&w->session(), &tarnbox::ui::SessionController::connectedChanged);
        const int signIns = Requests(*recording, "ServiceLoginBoxAuth");
        service->setFault("end-session", 1, 0, "/gmail"); // the service's own switch
        list->setCurrentIndex(list->model()->index(2, 0));
        QTRY_COMPARE_WITH_TIMEOUT(tarnbox::testing::Status(*w), QStringLiteral("Signed in again."), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w->cards().shown() > 0, 10000);
        QVERIFY(w->connected());
        QCOMPARE(connection.count(), 0);
        QCOMPARE(Requests(*recording, "ServiceLoginBoxAuth"), signIns + 1);
        QCOMPARE(list->model()->rowCount(), 50); // the list of the old session is the list still
    }
};

QTEST_MAIN(TestMainListing)
#include "test_main_listing.moc"
