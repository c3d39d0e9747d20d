// The main window's layout is kept across starts in setting.ini's [Window] section; a missing or
// damaged section gives the designed layout; extra height goes to the thread list and the body.
#include "core/Settings.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/Settled.h"
#include "ui/common/ElidedLabel.h"
#include "ui/main/EngineBridge.h"
#include "ui/main/ListViews.h"
#include "ui/main/ThreadColumns.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <fstream>
#include <memory>
#include <numeric>

using tarnbox::testing::Find;
using tarnbox::ui::TfmMain;

namespace {

struct Layout
{
    QSize size;
    QList<int> left, right;
    int fromWidth = 0, senderWidth = 0;
    bool maximised = false;
};

Layout LayoutOf(TfmMain& w)
{
    return {w.size(),
            Find<QSplitter>(w, "Splitter1")->sizes(),
            Find<QSplitter>(w, "RightSplitter")->sizes(),
            Find<QTreeView>(w, "ListMsg")->header()->sectionSize(3),
            Find<QTreeView>(w, "ListConv")->header()->sectionSize(3),
            w.isMaximized()};
}

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT

    std::unique_ptr<tarnbox::testing::TempFolder> folder;
    std::filesystem::path ini;

    std::unique_ptr<TfmMain> Shown()
    {
        auto w = std::make_unique<TfmMain>(tarnbox::engine::EngineConfig{},
                                           tarnbox::ui::WindowSettings(ini, tarnbox::ui::DefaultPasswordStores()));
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qFatal("not shown");
        return w;
    }

private slots:
    void init()
    {
        folder = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-layout");
        ini = *folder / "setting.ini";
    }

    void theLayoutIsKeptAcrossStarts()
    {
        {
            const auto w = Shown();
            w->setGeometry(60, 50, 1100, 760);
            Find<QSplitter>(*w, "Splitter1")->setSizes({230, 870});
            Find<QSplitter>(*w, "RightSplitter")->setSizes({300, 100, 300});
            Find<QTreeView>(*w, "ListMsg")->header()->resizeSection(3, 155);
            Find<QTreeView>(*w, "ListConv")->header()->resizeSection(3, 97);
            QVERIFY(tarnbox::testing::CaughtUp());
            const Layout before = LayoutOf(*w);
            QVERIFY(w->close());
            const auto again = Shown();
            QVERIFY(tarnbox::testing::CaughtUp());
            const Layout after = LayoutOf(*again);
            QCOMPARE(after.size, before.size);
            QCOMPARE(again->pos(), w->pos());
            QCOMPARE(after.left, before.left);
            QCOMPARE(after.right, before.right);
            QCOMPARE(after.fromWidth, 155);
            QCOMPARE(after.senderWidth, 97);
            QVERIFY(!after.maximised);
        }
        // Maximised at exit: maximised at the next start.
        {
            const auto w = Shown();
            w->showMaximized();
            QTRY_VERIFY(w->isMaximized());
            QVERIFY(w->close());
            const auto again = Shown();
            QTRY_VERIFY(again->isMaximized());
        }
    }

    void aMissingOrDamagedSectionGivesTheDesignedLayout_data()
    {
        QTest::addColumn<QString>("section");
        QTest::newRow("no file") << QString();
        QTest::newRow("no section") << QStringLiteral("[Login]\nUsername=demo\n");
        QTest::newRow("words") << QStringLiteral("[Window]\nGeometry=wide\nSplitter1=a,b\nRightSplitter=x\n"
                                                 "ListMsgColumns=20,20\nMaximized=perhaps\n");
        QTest::newRow("too few numbers") << QStringLiteral("[Window]\nGeometry=10,10,900\nSplitter1=100\n");
        QTest::newRow("nothing left of it")
            << QStringLiteral("[Window]\nGeometry=0,0,3,2\nSplitter1=0,0\nRightSplitter=-5,10,10\n"
                              "ListMsgColumns=0,0,0,0,0,0,0,0\n");
        QTest::newRow("off every screen") << QStringLiteral("[Window]\nGeometry=90000,90000,943,596\n");
        QTest::newRow("trailing rubbish") << QStringLiteral("[Window]\nGeometry=10,10,900,700x\n"
                                                            "ListMsgColumns=20,20,20,80,100,421,100,20,7\n");
    }
    void aMissingOrDamagedSectionGivesTheDesignedLayout()
    {
        QFETCH(QString, section);
        const Layout designed = [this] {
            const auto w = Shown();
            if (!tarnbox::testing::CaughtUp())
                qFatal("the window never caught up");
            return LayoutOf(*w);
        }();
        QVERIFY(!std::filesystem::exists(ini)); // nothing written without an exit
        if (!section.isNull())
            std::ofstream(ini) << section.toStdString();
        const auto w = Shown();
        QVERIFY(tarnbox::testing::CaughtUp());
        const Layout got = LayoutOf(*w);
        QCOMPARE(got.size, designed.size);
        QCOMPARE(got.left, designed.left);
        QCOMPARE(got.right, designed.right);
        QCOMPARE(got.fromWidth, designed.fromWidth);
        QCOMPARE(got.senderWidth, designed.senderWidth);
        QVERIFY(!got.maximised);
    }

    void extraHeightGoesToTheThreadListAndTheBody()
    {
        const auto w = Shown();
        auto* threads = Find<QWidget>(*w, "ListMsg");
        auto* messages = Find<QWidget>(*w, "ListConv");
        auto* body = Find<QWidget>(*w, "WebBrowser1");
        QVERIFY(tarnbox::testing::CaughtUp());
        const int t = threads->height(), m = messages->height(), b = body->height();
        w->resize(w->width(), w->height() + 400);
        QTRY_VERIFY(body->height() > b);
        QVERIFY2(threads->height() >= t + 150, qPrintable(QString::number(threads->height() - t)));
        QVERIFY(body->height() >= b + 150);
        QCOMPARE(messages->height(), m);
    }

    void theFolderPaneWidensUntilItsCountsFit()
    {
        const auto w = Shown();
        auto* tree = Find<QTreeWidget>(*w, "Explorer");
        auto* pane = Find<QWidget>(*w, "Panel1");
        tree->expandAll();
        QVERIFY(tarnbox::testing::CaughtUp());
        const int designed = pane->width();
        const int window = w->width();
        auto counts = [&](std::int64_t n) {
            emit w->bridge().unreadCounts(1, tarnbox::protocol::UnreadCounts{n, n, n});
            QVERIFY(tarnbox::testing::CaughtUp());
        };
        counts(3);
        QCOMPARE(pane->width(), designed); // small counts fit as designed
        counts(1234567);
        for (QTreeWidgetItemIterator it(tree); *it; ++it) // the cell starts after its indentation
            QVERIFY2(tree->visualItemRect(*it).left() +
                             QFontMetrics((*it)->font(0)).horizontalAdvance((*it)->text(0)) <=
                         tree->viewport()->width(),
                     qPrintable((*it)->text(0)));
        const int fitted = pane->width();
        QVERIFY(fitted > designed && fitted <= window / 3);
        QCOMPARE(w->width(), window);
        counts(5);
        QCOMPARE(pane->width(), fitted); // never narrower than the user's pane
        // Never more than a third of the window, however long a caption.
        emit w->bridge().labels(1, {tarnbox::protocol::LabelCount{std::string(200, 'x'), 7}});
        QVERIFY(tarnbox::testing::CaughtUp());
        QVERIFY(pane->width() <= window / 3 + 1);
    }

    void aLongStatusEndsInAnEllipsisAndWidensNothing()
    {
        const auto w = Shown();
        auto* status = Find<tarnbox::ui::ElidedLabel>(*w, "StatusText");
        const int width = w->width();
        const QString failure = QStringLiteral("Could not reach mail.localhost: ") + QString(300, QLatin1Char('x'));
        status->setText(failure);
        QVERIFY(tarnbox::testing::CaughtUp());
        QCOMPARE(w->width(), width);
        QVERIFY(status->width() < status->fontMetrics().horizontalAdvance(failure));
        QVERIFY2(status->shownText().endsWith(QChar(0x2026)), qPrintable(status->shownText()));
        QCOMPARE(status->text(), failure); // the tooltip and screen readers get it whole
        status->setText(QStringLiteral("Ready"));
        QCOMPARE(status->shownText(), QStringLiteral("Ready"));
    }

    // The widths for a viewport: every text column keeps its least, the total is the width whenever
    // the leasts fit, and the snippet gives way before From and Subject do.
    void columnsFitTheirWidth()
    {
        using M = tarnbox::ui::ThreadListModel;
        const struct
        {
            int width, from, subject, snippet, id;
        } cases[] = {
            {781, 80, 100, 421, 20},   // the designed widths
            {1081, 200, 280, 421, 20}, // wider: From and Subject share 300
            {480, 80, 100, 120, 20},   // narrower: the snippet alone gives way
            {376, 80, 100, 16, 20},    // down to its least
            {372, 80, 100, 16, 16},    // then the id
            {330, 62, 76, 16, 16},     // then From and Subject, as each can spare
            {200, 48, 60, 16, 16},     // no narrower than their least: the list scrolls
        };
        for (const auto& c : cases) {
            const std::vector<int> w = tarnbox::ui::FitThreadColumns(c.width);
            const QString row = QString::number(c.width);
            QCOMPARE(w.size(), std::size_t(M::kColumnCount));
            QVERIFY2(w[M::FromColumn] == c.from && w[M::SubjectColumn] == c.subject, qPrintable(row));
            QVERIFY2(w[M::SnippetColumn] == c.snippet && w[M::IdColumn] == c.id - (c.id > 20 ? 4 : 0), qPrintable(row));
            QVERIFY2(w[M::DateColumn] == 100 && w[0] == 20 && w[1] == 20 && w[2] == 20, qPrintable(row));
            if (c.width >= 330)
                QVERIFY2(std::accumulate(w.begin(), w.end(), 0) == c.width, qPrintable(row));
        }
    }

    // At 800 pixels From, Subject and Date are on screen with no scroll bar; growing, From and Subject
    // take the new width; once the user sets a width the columns stay as set.
    void theThreadListIsReadableAt800PixelsAndGrowsFromAndSubject()
    {
        using M = tarnbox::ui::ThreadListModel;
        const auto w = Shown();
        auto* list = Find<QTreeView>(*w, "ListMsg");
        QHeaderView* header = list->header();
        const auto inView = [&](int column) {
            return header->sectionViewportPosition(column) >= 0 &&
                   header->sectionViewportPosition(column) + header->sectionSize(column) <= list->viewport()->width();
        };
        w->resize(800, 600);
        QTRY_VERIFY(list->viewport()->width() < 700);
        QTRY_COMPARE(header->length(), list->viewport()->width());
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        for (int column : {M::FromColumn, M::SubjectColumn, M::DateColumn})
            QVERIFY2(inView(column), qPrintable(QString::number(column)));
        const int from = header->sectionSize(M::FromColumn), subject = header->sectionSize(M::SubjectColumn);
        const int snippet = header->sectionSize(M::SnippetColumn);

        w->resize(1400, 600);
        QTRY_COMPARE(header->length(), list->viewport()->width());
        QVERIFY(header->sectionSize(M::FromColumn) > from + 100);
        QVERIFY(header->sectionSize(M::SubjectColumn) > subject + 100);
        QVERIFY(header->sectionSize(M::SnippetColumn) <= 421 && header->sectionSize(M::SnippetColumn) >= snippet);
        QCOMPARE(header->sectionSize(M::DateColumn), 100);

        header->resizeSection(M::FromColumn, 130); // as a drag of its edge does
        w->resize(1000, 600);
        QTRY_VERIFY(list->viewport()->width() < 900);
        QCOMPARE(header->sectionSize(M::FromColumn), 130);
        QVERIFY(!list->findChild<tarnbox::ui::ThreadColumns*>()->fitting());
        // The snippet takes what the user's widths leave over, as before.
        w->resize(1300, 600);
        QTRY_COMPARE(header->length(), list->viewport()->width());
        QCOMPARE(header->sectionSize(M::FromColumn), 130);
    }

    // Every row has the same height, the designed one scaled for the screen, whatever its characters;
    // long texts end in an ellipsis; the blank headers of the picture columns have names.
    void rowsKeepOneHeightAndTheBlankHeadersHaveNames()
    {
        using M = tarnbox::ui::ThreadListModel;
        const auto w = Shown();
        auto* list = Find<QTreeView>(*w, "ListMsg");
        auto* model = static_cast<M*>(list->model());
        std::vector<tarnbox::protocol::ThreadRow> rows(4);
        rows[0].From = u"\U0001F600 \u65E5\u672C\u8A9E \u0645\u0631\u062D\u0628\u0627";
        rows[0].Subject =
            "\xF0\x9F\x8E\x89 \xE4\xB8\xAD\xE6\x96\x87 \xE0\xA4\xB9\xE0\xA4\xBF"; // emoji, CJK, Devanagari
        rows[1].From = u"Ann";
        rows[1].Subject = "Plain";
        rows[2].From = u"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 \u1F600";
        rows[2].Subject = std::string(300, 'x');
        rows[3].From = u"Bob";
        rows[3].Subject = "Z\xCC\x88\xCC\x81\xCC\xA3 stacked marks";
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i].ThreadId = std::to_string(i);
        rows[0].Labels = {"\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x9A\x80"};
        model->appendRows(std::move(rows));
        const int height = tarnbox::ui::ListRowHeight(list);
        QVERIFY(height >= 17);
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < M::kColumnCount; ++c)
                QVERIFY2(list->visualRect(model->index(r, c)).height() == height,
                         qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
        QCOMPARE(list->textElideMode(), Qt::ElideRight);
        for (const auto& [column, name] : {std::pair{0, "Star"}, std::pair{1, "Attachments"}}) {
            QCOMPARE(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral(" "));
            QCOMPARE(model->headerData(column, Qt::Horizontal, Qt::AccessibleTextRole).toString(), QLatin1String(name));
            QCOMPARE(model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString(), QLatin1String(name));
        }
    }
};

QTEST_MAIN(TestWindowLayout)
#include "test_window_layout.moc"
