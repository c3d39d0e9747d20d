// The main window's layout is kept across starts in setting.ini's [Window] section; a missing or
// damaged section gives the designed layout; extra height goes to the thread list and the body.
#include "core/Settings.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/Settled.h"
#include "ui/common/ElidedLabel.h"
#include "ui/main/EngineBridge.h"
#include "ui/main/tbMain.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <fstream>
#include <memory>

using tarnbox::testing::Find;
using tarnbox::ui::TfmMain;

namespace {

// Holds the measurements that must survive a restart, so that two windows can be compared value by
// value. LayoutOf fills it by position, so a new or moved field needs the same change in its
// braces.
struct Layout
{
    QSize size;
    QList<int> left, right;
    // Each is section 3 of a header: fromWidth of ListMsg's, senderWidth of ListConv's.
    int fromWidth = 0, senderWidth = 0;
    bool maximised = false;
};

// Reads the live widgets and waits for nothing, so callers let CaughtUp() pass first; otherwise
// they could read sizes from before a pending resize or layout pass.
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
    // The only link between one window and the next in a test: init() points it at a fresh folder
    // and each Shown() reads it.
    std::filesystem::path ini;

    // Opens a main window on the current ini and returns once it is exposed, because splitters and
    // headers have no final sizes before that. A failure is fatal here, as QVERIFY leaves by a
    // plain return, which a function with a result cannot use.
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
    // Qt Test calls this before each test function and each data row, so no case sees a
    // setting.ini left by the one before.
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
            // 230 and 870 add up to the whole 1100, but the handle takes a share too, so the
            // splitter adjusts them. That is why the test reads the sizes back into "before"
            // instead of comparing with these numbers.
            Find<QSplitter>(*w, "Splitter1")->setSizes({230, 870});
            Find<QSplitter>(*w, "RightSplitter")->setSizes({300, 100, 300});
            Find<QTreeView>(*w, "ListMsg")->header()->resizeSection(3, 155);
            Find<QTreeView>(*w, "ListConv")->header()->resizeSection(3, 97);
            QVERIFY(tarnbox::testing::CaughtUp());
            const Layout before = LayoutOf(*w);
            // The close is what saves the layout. The closed window stays alive, so its position
            // can still be compared with the new one's below.
            QVERIFY(w->close());
            const auto again = Shown();
            QVERIFY(tarnbox::testing::CaughtUp());
            const Layout after = LayoutOf(*again);
            QCOMPARE(after.size, before.size);
            QCOMPARE(again->pos(), w->pos());
            QCOMPARE(after.left, before.left);
            QCOMPARE(after.right, before.right);
            // Compared with the numbers set above and not with "before": had resizeSection done
            // nothing, both windows would agree on the default width and prove nothing.
            QCOMPARE(after.fromWidth, 155);
            QCOMPARE(after.senderWidth, 97);
            QVERIFY(!after.maximised);
        }
        // Maximised at exit: maximised at the next start.
        {
            const auto w = Shown();
            w->showMaximized();
            // Maximising may be carried out later by the window system, so the state is polled
            // before the close saves it.
            QTRY_VERIFY(w->isMaximized());
            QVERIFY(w->close());
            const auto again = Shown();
            QTRY_VERIFY(again->isMaximized());
        }
    }

    void aMissingOrDamagedSectionGivesTheDesignedLayout_data()
    {
        QTest::addColumn<QString>("section");
        // A null string, which the test tells apart from an empty one by isNull(): no file is
        // created at all.
        QTest::newRow("no file") << QString();
        QTest::newRow("no section") << QStringLiteral("[Login]\nUsername=demo\n");
        QTest::newRow("words") << QStringLiteral("[Window]\nGeometry=wide\nSplitter1=a,b\nRightSplitter=x\n"
                                                 "ListMsgColumns=20,20\nMaximized=perhaps\n");
        QTest::newRow("too few numbers") << QStringLiteral("[Window]\nGeometry=10,10,900\nSplitter1=100\n");
        // These values are numbers in the right form but unusable: a window of 3 by 2, panes and
        // columns of no width, and a negative size.
        QTest::newRow("nothing left of it")
            << QStringLiteral("[Window]\nGeometry=0,0,3,2\nSplitter1=0,0\nRightSplitter=-5,10,10\n"
                              "ListMsgColumns=0,0,0,0,0,0,0,0\n");
        // Layout has no position, so this row checks the size and the panes, not where the window
        // ends up.
        QTest::newRow("off every screen") << QStringLiteral("[Window]\nGeometry=90000,90000,943,596\n");
        QTest::newRow("trailing rubbish") << QStringLiteral("[Window]\nGeometry=10,10,900,700x\n"
                                                            "ListMsgColumns=20,20,20,80,100,421,100,20,7\n");
    }
    void aMissingOrDamagedSectionGivesTheDesignedLayout()
    {
        QFETCH(QString, section);
        // The expected layout is measured on a window without settings, so no designed number is
        // repeated here. The lambda's end destroys that window before the damaged file is written.
        const Layout designed = [this] {
            const auto w = Shown();
            if (!tarnbox::testing::CaughtUp())
                qFatal("the window never caught up");
            return LayoutOf(*w);
        }();
        QVERIFY(!std::filesystem::exists(ini)); // nothing written without an exit
        // The temporary stream is flushed and closed at the end of this statement, so the next
        // window reads the complete text.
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
        // Of the 400 added pixels the list and the body must get at least 150 each. An even split
        // would give 200, so some unevenness is allowed, while the messages between them must get
        // none.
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
        // Plays the engine's part by emitting the bridge's signal, then lets the pane settle. A
        // QVERIFY failing in here leaves only the lambda; the test is marked failed but runs on.
        auto counts = [&](std::int64_t n) {
            emit w->bridge().unreadCounts(1, tarnbox::protocol::UnreadCounts{n, n, n});
            QVERIFY(tarnbox::testing::CaughtUp());
        };
        counts(3);
        QCOMPARE(pane->width(), designed); // small counts fit as designed
        counts(1234567);
        // Checks that no caption is cut off: a cell starting at 40 with a text 120 wide needs a
        // viewport of at least 160.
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
        // The extra pixel allows for rounding, as window / 3 drops the remainder: 1000 gives 333.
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
        // Makes sure the text really is too long for the label; otherwise the ellipsis check would
        // say nothing about shortening.
        QVERIFY(status->width() < status->fontMetrics().horizontalAdvance(failure));
        QVERIFY2(status->shownText().endsWith(QChar(0x2026)), qPrintable(status->shownText()));
        QCOMPARE(status->text(), failure); // the tooltip and screen readers get it whole
        // A short text afterwards must appear whole, so nothing of the earlier shortening may
        // linger.
        status->setText(QStringLiteral("Ready"));
        QCOMPARE(status->shownText(), QStringLiteral("Ready"));
    }
};

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included after
// it.
QTEST_MAIN(TestWindowLayout)
#include "test_window_layout.moc"
