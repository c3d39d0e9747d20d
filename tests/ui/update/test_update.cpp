// The update check against the maker's site of a real tarnbox-service: at start-up (a window only
// for a differing banner, never a wait) and from the Help menu (always a window).
#include "tests/support/ClosedPort.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ServiceSuite.h"
#include "ui/about/tbAbout.h"
#include "ui/main/BodyView.h"
#include "ui/main/tbMain.h"
#include "ui/update/tbAutoUpdate.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using tarnbox::testing::Find;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::TfmAutoUpdate;
using tarnbox::ui::TfmMain;

namespace {

// Both what init() publishes before each test and what the tests expect in the window's
// "lbtCurrent" label, so it has to equal the program's own banner to the character, final blank
// included.
const QString kBanner = QStringLiteral("Brisklet 0.5 Build 22, Released: 11.25.2004 ");

// The update windows the main window has opened and shows.
QList<TfmAutoUpdate*> Shown(TfmMain& w)
{
    // A start-up check that is still running already has its window as a child, but hidden; the
    // visibility test keeps it out of the result.
    QList<TfmAutoUpdate*> shown;
    for (TfmAutoUpdate* u : w.findChildren<TfmAutoUpdate*>())
        if (u->isVisible())
            shown << u;
    return shown;
}

} // namespace

// One service process serves the whole run, and init() puts its faults and banner back before each
// test and data row. A test changes the banner or sets a fault first and only then creates
// TfmMain, because showing the main window leads straight to the check. The outcome is read from
// startupCheck(): it is non-null while the check runs, null once there is nothing to tell, and a
// visible window when the banners differ.
class TestUpdate : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    tarnbox::engine::EngineConfig Config(bool reachable = true)
    {
        tarnbox::engine::EngineConfig config;
        config.service = tarnbox::testing::ServiceConfigOf(*service);
        // Only the site's address is replaced; the rest of the configuration still points at the
        // running service, so just the update check fails.
        if (!reachable)
            config.service.siteHost = "localhost:" + std::to_string(tarnbox::testing::ClosedLoopbackPort());
        return config;
    }

    void SetBanner(const QString& banner) { QCOMPARE(service->runTool({"set", "banner", banner.toStdString()}), 0); }

    // Opens the window from the Help menu and waits for its check.
    static TfmAutoUpdate* FromMenu(TfmMain& w)
    {
        // This wait is for the start-up check, so that its window cannot appear between the
        // trigger and the count below. The returned window may still be checking, and callers that
        // need its result wait for it themselves.
        if (!QTest::qWaitFor([&w] { return w.startupCheck() == nullptr || !w.startupCheck()->checking(); }, 15000))
            qFatal("the start-up check did not end");
        Find<QAction>(w, "CheckforUpdate1")->trigger();
        const auto shown = Shown(w);
        // A differing banner leaves the start-up window on show too. Children are listed in the
        // order they were added, so the menu's window is last; finding the start-up one there
        // means the menu opened nothing.
        if (shown.isEmpty() || shown.back() == w.startupCheck())
            qFatal("no update window from the menu");
        TfmAutoUpdate* update = shown.back();
        return update;
    }

private slots:
    void initTestCase()
    {
        ServiceProcess::Options options;
        options.demoThreads = 0;
        service = std::make_unique<ServiceProcess>(options);
    }
    void init()
    {
        service->clearFaults();
        SetBanner(kBanner);
    }
    // The opener is static and may hold a reference to a test's local list. cleanup() runs after a
    // failed test as well, so it never outlives that test into the next.
    void cleanup() { TfmAutoUpdate::setUrlOpener({}); }
    void cleanupTestCase() { service.reset(); }

    // The banner's final blank counts: an equal page is no news.
    void equalBannerShowsNothingAtStartUp()
    {
        TfmMain w(Config());
        w.show();
        // Null means finished here, not yet to start: mainWindowDoesNotWaitForTheCheck shows the
        // pointer is set right after show().
        QTRY_VERIFY_WITH_TIMEOUT(w.startupCheck() == nullptr, 10000);
        QVERIFY(Shown(w).isEmpty());
    }

    void differentBannerOpensTheWindow_data()
    {
        // Any difference counts, not just a higher version: Build 17 against the program's 22
        // opens the window as Build 30 does, and so does a change of case alone.
        QTest::addColumn<QString>("published");
        QTest::newRow("final blank missing") << QStringLiteral("Brisklet 0.5 Build 22, Released: 11.25.2004");
        QTest::newRow("newer") << QStringLiteral("Brisklet 0.6 Build 30, Released: 01.10.2005 ");
        QTest::newRow("older") << QStringLiteral("Brisklet 0.4 Build 17, Released: 10.30.2004 ");
        QTest::newRow("other case") << QStringLiteral("brisklet 0.5 build 22, released: 11.25.2004 ");
    }
    void differentBannerOpensTheWindow()
    {
        QFETCH(QString, published);
        SetBanner(published);
        TfmMain w(Config());
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.startupCheck() != nullptr && w.startupCheck()->isVisible(), 10000);
        TfmAutoUpdate& update = *w.startupCheck();
        QCOMPARE(update.windowTitle(), QStringLiteral("Check for Update"));
        QCOMPARE(update.size(), QSize(466, 310));
        QVERIFY(update.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(Find<QLabel>(update, "lbtCurrent")->text(), kBanner);
        QCOMPARE(Find<QLabel>(update, "lbtUpdateVersion")->text(), published);
        // Three outcomes: true for a differing banner, false for an equal one, and empty when no
        // page was obtained.
        QCOMPARE(update.VersionDiffers(), std::optional<bool>(true));
        QVERIFY(Find<QPushButton>(update, "btnDownload")->isEnabled());
    }

    // No page is no news: nothing at start-up; from the menu the window says so and offers nothing.
    void siteWithoutAPageIsNoUpdate_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("fault");
        QTest::newRow("unreachable") << false << QString();
        QTest::newRow("HTTP 500") << true << QStringLiteral("http-500");
        QTest::newRow("cut off") << true << QStringLiteral("drop-body");
    }
    void siteWithoutAPageIsNoUpdate()
    {
        QFETCH(bool, reachable);
        QFETCH(QString, fault);
        // The fault has to last beyond one request, since this test checks twice, at start-up and
        // again from the menu.
        if (!fault.isEmpty())
            service->setFault(fault.toStdString(), 0, 0, "/history.htm");
        TfmMain w(Config(reachable));
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.startupCheck() == nullptr, 15000);
        QVERIFY(Shown(w).isEmpty());

        TfmAutoUpdate* update = FromMenu(w);
        QTRY_VERIFY_WITH_TIMEOUT(!update->checking(), 15000);
        QVERIFY(update->isVisible());
        // Empty rather than false: a failed check must not pass for an equal banner.
        QVERIFY(!update->VersionDiffers().has_value());
        QVERIFY(Find<QLabel>(*update, "lbtUpdateVersion")->text().contains(QStringLiteral("could not be reached")));
        QVERIFY(!Find<QPushButton>(*update, "btnDownload")->isEnabled());
    }

    // From the menu the window opens at once; an equal banner leaves "Download" off, and the whole
    // page, every paragraph of it, is the change log.
    void menuAlwaysOpensTheWindow()
    {
        TfmMain w(Config());
        w.show();
        TfmAutoUpdate* update = FromMenu(w);
        // Holds because no events are processed between the menu's trigger and this line; a wait
        // put in between could let the check finish.
        QVERIFY(update->checking());
        QVERIFY(!Find<QPushButton>(*update, "btnDownload")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!update->checking(), 10000);
        QCOMPARE(update->VersionDiffers(), std::optional<bool>(false));
        QCOMPARE(Find<QLabel>(*update, "lbtUpdateVersion")->text(), kBanner);
        QVERIFY(!Find<QPushButton>(*update, "btnDownload")->isEnabled());
        const QString log = Find<tarnbox::ui::BodyView>(*update, "WebBrowser1")->toPlainText();
        // The pieces include both builds and the first public one, so a log cut down to its newest
        // entry would fail.
        for (const char* piece : {"Change log", "0.5 Build 22", "0.4 Build 17", "First public build"})
            QVERIFY2(log.contains(QLatin1String(piece)), piece);
        Find<QPushButton>(*update, "btnClose")->click();
        QVERIFY(!update->isVisible());
    }

    // "Download" hands the archive's address on and changes nothing in the window.
    void downloadHandsTheAddressOn()
    {
        // This also makes the start-up check open a window, so FromMenu() has two to tell apart.
        SetBanner(QStringLiteral("Brisklet 0.6 Build 30, Released: 01.10.2005 "));
        QList<QUrl> opened;
        TfmAutoUpdate::setUrlOpener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });
        TfmMain w(Config());
        w.show();
        TfmAutoUpdate* update = FromMenu(w);
        QTRY_VERIFY_WITH_TIMEOUT(!update->checking(), 10000);
        auto* download = Find<QPushButton>(*update, "btnDownload");
        QVERIFY(download->isEnabled());
        QTest::mouseClick(download, Qt::LeftButton);
        // Comparing whole lists also proves that one click opens exactly one address. The host is
        // asked of the service because it belongs to this run.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("http://") + QString::fromStdString(service->siteHost()) +
                                          QStringLiteral("/Tarnbox.zip"))});
        QVERIFY(download->isEnabled());
        QVERIFY(update->isVisible());
    }

    // The main window is there while the site takes its time.
    void mainWindowDoesNotWaitForTheCheck()
    {
        service->setFault("slow", 1, 2000, "/history.htm");
        TfmMain w(Config());
        w.show();
        QVERIFY(w.isVisible());
        QVERIFY(w.startupCheck() != nullptr);
        QVERIFY(w.startupCheck()->checking());
        // The window object exists from the start of the check but stays hidden until there is
        // something to show.
        QVERIFY(!w.startupCheck()->isVisible());
        Find<QAction>(w, "About1")->trigger(); // the window answers meanwhile
        const auto about = w.findChildren<tarnbox::ui::TfmAbout*>();
        QCOMPARE(about.size(), 1);
        QVERIFY(about.front()->isVisible());
        QCOMPARE(Find<QLabel>(*about.front(), "Label1")->text(), QStringLiteral("Tarnbox Ver 0.5"));
        // Still checking after About has opened, which proves that the menu was answered during
        // the check and not after it.
        QVERIFY(w.startupCheck() != nullptr && w.startupCheck()->checking());
        // The slow answer carries the equal banner from init(), so the check ends without a
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(w.startupCheck() == nullptr, 15000);
        QVERIFY(Shown(w).isEmpty());
    }
};

QTEST_MAIN(TestUpdate)
#include "test_update.moc"
