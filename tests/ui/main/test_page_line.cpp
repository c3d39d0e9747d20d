// The thread list's page line, and the pages it follows, when the service says its total is only
// "about": the window against a real tarnbox-service that estimates after a few threads.
#include "tests/support/ServiceProcess.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ServiceSuite.h"
#include "ui/main/ListPaging.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <QTreeView>

#include <memory>

using tarnbox::testing::Find;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::TfmMain;

// Checks the "1–50 of 2,651" line twice over: ListPaging::LineText alone from a table of inputs,
// then the whole window against a service that lists ten threads to a page. The window test reads
// the true total while the service still counts exactly, then makes it estimate and expects a
// second window to arrive at that same total. One service process lasts through the suite and
// keeps its settings from window to window, so the exact count must be read before estimate-after
// is lowered.
class TestPageLine : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    static QString Line(TfmMain& w) { return Find<QLabel>(w, "PageLine")->text(); }

    // Searches in the window and waits for the first page's line.
    static void Search(TfmMain& w, const QString& query)
    {
        auto* field = Find<QLineEdit>(w, "SearchField");
        field->setText(query);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY2_WITH_TIMEOUT(Line(w).contains(QStringLiteral(" of ")), qPrintable(Line(w)), 10000);
    }

    // Equal ids fall together in the set, so its size matches the row count just when no thread is
    // listed twice.
    static QSet<QString> ThreadIds(QTreeView* list)
    {
        QSet<QString> ids;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            ids.insert(list->model()->index(row, tarnbox::ui::ThreadListModel::IdColumn).data().toString());
        return ids;
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<ServiceProcess>();
        QCOMPARE(service->runTool({"set", "page-size", "10"}), 0);
    }
    void cleanupTestCase() { service.reset(); }

    void theLineSaysWhatIsLoadedOfTheTotal_data()
    {
        QTest::addColumn<bool>("listing");
        QTest::addColumn<int>("rows");
        QTest::addColumn<qlonglong>("total"); // -1: not known
        QTest::addColumn<bool>("estimate");
        QTest::addColumn<QString>("line");
        QTest::newRow("exact") << true << 50 << 2651LL << false << QStringLiteral("1\u201350 of 2,651");
        QTest::newRow("estimate") << true << 50 << 70400LL << true << QStringLiteral("1\u201350 of about 70,400");
        QTest::newRow("small") << true << 7 << 7LL << false << QStringLiteral("1\u20137 of 7");
        // Rows already loaded outgrow the estimate: with 1,200 rows against 1,100 the line gives
        // 1,200 on both sides and keeps "about", as more may follow.
        QTest::newRow("more rows than estimated")
            << true << 1200 << 1100LL << true << QStringLiteral("1\u20131,200 of about 1,200");
        QTest::newRow("empty") << true << 0 << 0LL << false << QStringLiteral("0 of 0");
        // Without a total the " of" part is left out altogether, even with the estimate flag set;
        // Search() waits for " of " and so for a line that has a total.
        QTest::newRow("no total") << true << 50 << -1LL << true << QStringLiteral("1\u201350");
        QTest::newRow("no listing") << false << 0 << -1LL << false << QString();
    }
    void theLineSaysWhatIsLoadedOfTheTotal()
    {
        QFETCH(bool, listing);
        QFETCH(int, rows);
        QFETCH(qlonglong, total);
        QFETCH(bool, estimate);
        QFETCH(QString, line);
        QCOMPARE(tarnbox::ui::ListPaging::LineText(
                     listing, rows, total < 0 ? std::nullopt : std::optional<std::int64_t>(total), estimate),
                 line);
    }

    // An estimated total is "of about N"; End follows the pages past any estimate to a short
    // page, each thread once, and the last page's exact total ends "of about".
    void endFollowsAnEstimateToTheLastThread()
    {
        auto exactWindow = std::make_unique<TfmMain>(Config());
        exactWindow->show();
        exactWindow->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(exactWindow->connected(), 10000);
        Search(*exactWindow, QStringLiteral("is:read OR is:starred"));
        QVERIFY2(!Line(*exactWindow).contains(QStringLiteral("about")), qPrintable(Line(*exactWindow)));
        // For "1–10 of 2,651" the section after " of " is "2,651", and without its comma it reads
        // 2651. Text that is no number gives 0, which the next check refuses; more than 30 threads
        // also means at least four pages to follow.
        const int total = Line(*exactWindow).section(QStringLiteral(" of "), 1).remove(QLatin1Char(',')).toInt();
        QVERIFY2(total > 30, qPrintable(Line(*exactWindow)));
        exactWindow.reset();

        QCOMPARE(service->runTool({"set", "estimate-after", "3"}), 0);
        auto w = std::make_unique<TfmMain>(Config());
        w->show();
        w->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(w->connected(), 10000);
        Search(*w, QStringLiteral("is:read OR is:starred"));
        // The "0" is the last digit of the ten rows loaded, as in "1–10 of about 70".
        QVERIFY2(Line(*w).contains(QStringLiteral("0 of about ")), qPrintable(Line(*w)));
        auto* list = Find<QTreeView>(*w, "ListMsg");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_End);
        // Both places take the same number, so the line must have lost its "about" as well. arg()
        // writes no thousands comma, so this comparison suits totals below 1,000.
        QTRY_COMPARE_WITH_TIMEOUT(Line(*w), QStringLiteral("1\u2013%1 of %1").arg(total), 20000);
        QCOMPARE(list->model()->rowCount(), total);
        QCOMPARE(ThreadIds(list).size(), total); // no thread twice
        // Rows count from 0, so the last thread is at total - 1; the cursor gets a wait of its own
        // after the rows are in.
        QTRY_COMPARE_WITH_TIMEOUT(list->currentIndex().row(), total - 1, 5000);
        QCOMPARE(service->runTool({"set", "estimate-after", "300"}), 0);
    }
};

QTEST_MAIN(TestPageLine)
#include "test_page_line.moc"
