// The main window over the mail kept on this computer (KeepMail=1) and a real tarnbox-service: the
// stored inbox at start, the service's answer applied in place, reading with the service stopped,
// Work Offline, going offline by itself, the account page's size and Remove, another account.
// The store is written beforehand with the store library, from what the service showed a window
// without it.
#include "core/TimeZone.h"
#include "protocol/MessageSource.h"
#include "store/Store.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ReadingWindow.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/Settled.h"
#include "ui/account/tbAccount.h"
#include "ui/common/FileDialog.h"
#include "ui/common/MessageBox.h"
#include "ui/main/BodyView.h"
#include "ui/main/MessageFiles.h"
#include "ui/main/SearchField.h"
#include "ui/main/StoreTexts.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/TrayPresenter.h"
#include "ui/main/tbMain.h"
#include "ui/notify/NewMailWatch.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimeZone>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using tarnbox::testing::ConnectAndList;
using tarnbox::testing::Find;
using tarnbox::testing::OpenThread;
using tarnbox::testing::ServiceProcess;
using tarnbox::testing::Settled;
using tarnbox::testing::Status;
using tarnbox::testing::Threads;
using tarnbox::ui::MessageBox;
using tarnbox::ui::TfmMain;
namespace fs = std::filesystem;
namespace protocol = tarnbox::protocol;
namespace store = tarnbox::store;

namespace {

// A body a hostile sender wrote: a script, a remote picture, a local file.
const std::string kHostileBody = "<p>kept body</p><script>document.write('ran')</script>"
                                 "<img src=\"http://127.0.0.1:9/spy.png\"><img src=\"file:///etc/passwd\">";

// What the last run saved of every file of the kept conversation.
const std::string kFileBytes = "%PDF-1.4 kept on this computer\n";

} // namespace

class TestStoreWindow : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::vector<protocol::ThreadRow> inbox_;   // the service's inbox, as a window listed it
    std::vector<protocol::MessageCard> cards_; // the conversation of kept_, as it showed it
    std::string kept_;                         // the thread whose conversation is kept
    std::unique_ptr<tarnbox::testing::TempFolder> dir_;
    std::unique_ptr<tarnbox::testing::ScopedEnv> data_;

    fs::path Ini() const { return dir_->path() / "setting.ini"; }
    fs::path StoreFolder() const { return dir_->path() / "data" / "tarnbox"; }

    // The window with mail kept on this computer, as the demo account's last run left it; no
    // conversation is fetched in the background unless asked (keepNewest).
    std::unique_ptr<TfmMain> KeepingWindow(const char* user = ServiceProcess::kDemoUser, int keepNewest = 0)
    {
        return KeepingWindow(Config(user), keepNewest);
    }
    std::unique_ptr<TfmMain> KeepingWindow(tarnbox::engine::EngineConfig config, int keepNewest = 0)
    {
        tarnbox::testing::WriteFileBytes(
            Ini(), "[Login]\nUsername=demo\n[Options]\nKeepMail=1\nKeepNewest=" + std::to_string(keepNewest) + "\n");
        return std::make_unique<TfmMain>(std::move(config),
                                         tarnbox::ui::WindowSettings(Ini(), tarnbox::ui::DefaultPasswordStores()));
    }

    // What the last run kept: these inbox rows, listed at `at`, and the conversation of kept_.
    void WriteStore(const std::vector<protocol::ThreadRow>& rows, std::vector<protocol::MessageCard> cards,
                    store::Time at)
    {
        store::Opened opened = store::OpenStore(StoreFolder(), {ServiceProcess::kDemoUser, service->mailHost()});
        QVERIFY2(opened.store, opened.error.c_str());
        store::ListedPage page;
        page.target = protocol::FolderTarget(protocol::Folder::Inbox);
        page.rows = rows;
        protocol::ListSummary summary;
        summary.start = 0;
        summary.pageSize = 50;
        summary.total = static_cast<std::int64_t>(inbox_.size());
        page.facts.summary = summary;
        page.facts.counts = protocol::UnreadCounts{7, 2, 1};
        page.facts.labels = std::vector<protocol::LabelCount>{{"kept-label", 3}};
        page.facts.quota = protocol::Quota{"12 MB", "1000 MB", "1%"};
        page.at = at;
        opened.store->writePage(page);
        opened.store->writeConversation(kept_, cards, std::nullopt, at);
        for (const protocol::MessageCard& card : cards)
            for (const protocol::CardAttachment& file : card.attachments)
                opened.store->saveAttachment(kept_, card.messageId, file.id, kFileBytes, at);
    }

    // Requests that reached the mail and account services (the update check's site is left out).
    std::size_t ServiceRequests() const
    {
        std::istringstream log(tarnbox::testing::ReadFileBytes(service->logPath()));
        std::size_t count = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find("https") != std::string::npos)
                ++count;
        return count;
    }

    static int RowOf(TfmMain& w, const std::string& id) { return Threads(w)->rowOf(id); }
    static void Focus(TfmMain& w, const std::string& id)
    {
        Find<QTreeView>(w, "ListMsg")->setCurrentIndex(Threads(w)->index(RowOf(w, id), 3));
    }
    static std::vector<std::string> Ids(TfmMain& w)
    {
        std::vector<std::string> ids;
        for (int r = 0; r < Threads(w)->rowCount(); ++r)
            ids.push_back(Threads(w)->rowAt(r)->ThreadId);
        return ids;
    }
    static QString Body(TfmMain& w) { return Find<tarnbox::ui::BodyView>(w, "WebBrowser1")->toPlainText(); }

private slots:
    void initTestCase()
    {
        service = std::make_unique<ServiceProcess>();
        // What the service shows, read once by a window that keeps nothing.
        TfmMain w(Config());
        ConnectAndList(w);
        QVERIFY(Settled(w.bridge()));
        for (int r = 0; r < Threads(w)->rowCount(); ++r)
            inbox_.push_back(*Threads(w)->rowAt(r));
        QVERIFY(inbox_.size() >= 20);
        // A thread with a file (not the rows the tests use as never opened or searched for).
        const auto withFile = std::find_if(inbox_.begin() + 3, inbox_.end(),
                                           [](const protocol::ThreadRow& r) { return r.HasAttachments; });
        QVERIFY(withFile != inbox_.end() && withFile - inbox_.begin() != 5);
        kept_ = withFile->ThreadId;
        QVERIFY(OpenThread(w, [this](const protocol::ThreadRow& r) { return r.ThreadId == kept_; }));
        cards_ = w.cards().cards();
        QVERIFY(!cards_.empty());
    }
    void cleanupTestCase() { service.reset(); }
    void init()
    {
        dir_ = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-store-window");
        data_ = std::make_unique<tarnbox::testing::ScopedEnv>("XDG_DATA_HOME", (dir_->path() / "data").c_str());
        MessageBox::setNextAnswer(QMessageBox::NoButton);
        if (!service->running())
            service->restart();
    }
    void cleanup()
    {
        data_.reset();
        dir_.reset();
    }

    void texts_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        const QDateTime now(QDate(2027, 1, 3), QTime(15, 0), QTimeZone(3600));
        const auto ms = [](int y, int m, int d, int h, int min) {
            return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone(3600)).toMSecsSinceEpoch();
        };
        QTest::newRow("today") << tarnbox::ui::NotConnectedText(ms(2027, 1, 3, 10, 42), now)
                               << "Not connected. Mail as of 10:42.";
        QTest::newRow("another day") << tarnbox::ui::MailAsOfText(ms(2027, 1, 2, 10, 42), now)
                                     << "Mail as of 2 Jan 10:42.";
        QTest::newRow("another year") << tarnbox::ui::MailAsOfText(ms(2026, 12, 31, 23, 5), now)
                                      << "Mail as of 31 Dec 2026 23:05.";
        QTest::newRow("never listed") << tarnbox::ui::NotConnectedText(0, now) << "Not connected.";
        QTest::newRow("search with total") << tarnbox::ui::StoredSearchText(2140, 96000)
                                           << "Searched on this computer: 2,140 of 96,000 conversations held.";
        QTest::newRow("search without") << tarnbox::ui::StoredSearchText(12, std::nullopt)
                                        << "Searched on this computer: 12 conversations held.";
        QTest::newRow("keeping") << tarnbox::ui::KeepingText(120, 500)
                                 << "Keeping mail for offline reading: 120 of 500";
        QTest::newRow("size") << tarnbox::ui::StoreSizeText(13002342) << "12.4 MB kept on this computer";
    }
    void texts()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // A stored search before any sign-in counts its days in the zone the sign-in would send.
    void theStoresZoneIsTheSignInsZone_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("minutesWest");
        QTest::newRow("no TZ: +8") << QByteArray("[Login]\nUsername=demo\n") << -480;
        QTest::newRow("TZ=-5") << QByteArray("[Login]\nTZ=-5\n") << 300;
        QTest::newRow("TZ=0") << QByteArray("[Login]\nTZ=0\n") << 0;
        QTest::newRow("this computer's") << QByteArray("[Login]\nTZ=3\n[Options]\nLocalTimeZone=1\n")
                                         << -tarnbox::core::LocalOffsetMinutes();
    }
    void theStoresZoneIsTheSignInsZone()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, minutesWest);
        tarnbox::testing::WriteFileBytes(Ini(), file.toStdString());
        QCOMPARE(tarnbox::ui::WindowSettings(Ini(), tarnbox::ui::DefaultPasswordStores()).minutesWest(),
                 std::optional<int>(minutesWest));
        tarnbox::testing::WriteFileBytes(Ini(), "[Login]\nTZ=east\n");
        QCOMPARE(tarnbox::ui::WindowSettings(Ini(), tarnbox::ui::DefaultPasswordStores()).minutesWest(), std::nullopt);
    }

    // KeepMail off (the default): nothing is kept, nothing shows at start, no Work Offline item.
    void offByDefaultKeepsNothing()
    {
        tarnbox::testing::WriteFileBytes(Ini(), "[Login]\nUsername=demo\n");
        TfmMain w(Config(), tarnbox::ui::WindowSettings(Ini(), tarnbox::ui::DefaultPasswordStores()));
        QVERIFY(!Find<QAction>(w, "WorkOffline1")->isVisible());
        QVERIFY(Settled(w.bridge()));
        QCOMPARE(Threads(w)->rowCount(), 0);
        ConnectAndList(w);
        QVERIFY(OpenThread(w, [this](const protocol::ThreadRow& r) { return r.ThreadId == kept_; }));
        QVERIFY(Settled(w.bridge()));
        QVERIFY(!fs::exists(StoreFolder()));
    }

    // Before any sign-in the stored inbox shows, as of its listing; Connect brings the service's
    // answer in place: the new thread added, the selection, the open conversation and the place kept.
    void instantStartThenConnectUpdatesInPlace()
    {
        std::vector<protocol::ThreadRow> older(inbox_.begin() + 1, inbox_.end()); // the newest came since
        const auto at = std::chrono::system_clock::now() - std::chrono::minutes(5);
        WriteStore(older, cards_, at);
        const std::size_t requests = ServiceRequests();

        auto config = Config();
        const auto hold = tarnbox::testing::HoldRequests(config);
        auto w = KeepingWindow(std::move(config));
        QTRY_COMPARE_WITH_TIMEOUT(Threads(*w)->rowCount(), static_cast<int>(older.size()), 10000);
        QCOMPARE(Ids(*w).front(), older.front().ThreadId);
        const QString asOf = tarnbox::ui::MailAsOfText(
            std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
        QTRY_COMPARE(Status(*w), QStringLiteral("Not connected. ") + asOf);
        QVERIFY(!w->connected());
        // The counts, labels and quota as the last run knew them.
        const auto* tree = Find<QTreeWidget>(*w, "Explorer");
        QVERIFY(!tree->findItems(QStringLiteral("Inbox (7)"), Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
        QVERIFY(!tree->findItems(QStringLiteral("kept-label"), Qt::MatchStartsWith | Qt::MatchRecursive).isEmpty());
        QVERIFY(Find<QLabel>(*w, "QuotaLine")->text().contains(QStringLiteral("12 MB")));

        // The kept conversation opens at once, without the service.
        Focus(*w, kept_);
        QTRY_VERIFY_WITH_TIMEOUT(w->cards().cards() == cards_, 10000);
        QVERIFY(Settled(w->bridge()));
        QCOMPARE(ServiceRequests(), requests);

        auto* list = Find<QTreeView>(*w, "ListMsg");
        QScrollBar* scroll = list->verticalScrollBar();
        QVERIFY(scroll->maximum() > 2);
        scroll->setValue(2);
        QVERIFY(tarnbox::testing::CaughtUp());
        const std::string top = Threads(*w)->rowAt(list->indexAt(QPoint(0, 0)).row())->ThreadId;

        QSignalSpy resets(Threads(*w), &QAbstractItemModel::modelReset);
        QSignalSpy cardsShownAgain(&w->cards(), &tarnbox::ui::ConversationCards::firstCardShown);
        hold->hold("view=tl");
        w->Connect();
        // While the service's answer is on its way the kept rows stay, and the status says so.
        QTRY_COMPARE_WITH_TIMEOUT(hold->heldUrls().size(), std::size_t(1), 10000);
        QTRY_COMPARE(Status(*w), tarnbox::ui::UpdatingText());
        QCOMPARE(Threads(*w)->rowCount(), static_cast<int>(older.size()));
        hold->release();
        QTRY_COMPARE_WITH_TIMEOUT(Threads(*w)->rowCount(), static_cast<int>(inbox_.size()), 10000);
        QVERIFY(Settled(w->bridge()));
        QCOMPARE(Ids(*w).front(), inbox_.front().ThreadId);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(w->focusedThread(), std::optional<std::string>(kept_));
        QCOMPARE(Threads(*w)->rowAt(list->currentIndex().row())->ThreadId, kept_);
        QCOMPARE(w->currentThreadId(), kept_);
        QCOMPARE(cardsShownAgain.count(), 0);
        QCOMPARE(w->cards().cards().size(), cards_.size());
        QCOMPARE(Threads(*w)->rowAt(list->indexAt(QPoint(0, 0)).row())->ThreadId, top);
        QCOMPARE(Status(*w), QString()); // current: the service's answer is on screen
    }

    // Connected, a folder chosen shows what is kept of it in the same frame; the service's answer,
    // held here, then lands in place.
    void chosenFolderShowsTheStoreThenTheAnswer()
    {
        WriteStore(inbox_, cards_, std::chrono::system_clock::now());
        auto config = Config();
        const auto hold = tarnbox::testing::HoldRequests(config);
        auto w = KeepingWindow(std::move(config));
        ConnectAndList(*w, "all"); // never kept: listed by the service as before
        QVERIFY(Settled(w->bridge()));

        hold->hold("view=tl");
        std::vector<std::string> kept;
        for (const protocol::ThreadRow& row : inbox_)
            kept.push_back(row.ThreadId);
        QVERIFY(Ids(*w) != kept);
        w->threadList().choose(protocol::FolderTarget(protocol::Folder::Inbox));
        QTRY_VERIFY_WITH_TIMEOUT(Ids(*w) == kept, 10000);
        QCOMPARE(Status(*w), tarnbox::ui::UpdatingText());
        QTRY_COMPARE_WITH_TIMEOUT(hold->heldUrls().size(), std::size_t(1), 10000);
        QSignalSpy resets(Threads(*w), &QAbstractItemModel::modelReset);
        hold->release();
        QVERIFY(Settled(w->bridge()));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(Status(*w), QString());
        QVERIFY(Ids(*w) == kept);

        // Connected, a search runs on the service alone, as without a store.
        const std::size_t held = hold->heldUrls().size();
        hold->hold("search=query");
        auto* field = Find<QLineEdit>(*w, "SearchField");
        field->setText(QString::fromStdString(inbox_[2].Subject).section(QLatin1Char(' '), 0, 0));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(hold->heldUrls().size(), held + 1, 10000);
        QVERIFY(Threads(*w)->waiting()); // the inbox stays, greyed, until the service answers
        QVERIFY(Ids(*w) == kept);
        hold->release();
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(*w)->waiting() && RowOf(*w, inbox_[2].ThreadId) >= 0, 10000);
        QVERIFY(!Status(*w).startsWith(QStringLiteral("Searched on this computer")));
    }

    // The service stopped: a kept conversation opens (cards, body, by the body view's rules for
    // hostile HTML), one never opened says so, and search is answered by the store.
    void readingWithTheServiceStopped()
    {
        std::vector<protocol::MessageCard> hostile = cards_;
        hostile.back().body = {kHostileBody};
        WriteStore(inbox_, hostile, std::chrono::system_clock::now());
        service->stop();

        auto w = KeepingWindow();
        QTRY_COMPARE_WITH_TIMEOUT(Threads(*w)->rowCount(), static_cast<int>(inbox_.size()), 10000);
        Focus(*w, kept_);
        QTRY_VERIFY_WITH_TIMEOUT(Body(*w).contains(QStringLiteral("kept body")), 10000);
        QVERIFY(!Body(*w).contains(QStringLiteral("ran")));
        QVERIFY(!Body(*w).contains(QStringLiteral("document.write")));

        // A file saved before is saved again from what is kept.
        const protocol::MessageCard* withFile = nullptr;
        for (const protocol::MessageCard& card : w->cards().cards())
            if (!card.attachments.empty())
                withFile = &card;
        QVERIFY(withFile != nullptr);
        const fs::path saved = dir_->path() / "saved";
        fs::create_directory(saved);
        tarnbox::ui::FileDialog::setNextFileName(QString::fromStdString(saved.string()));
        w->files().save(withFile->messageId, withFile->attachments.front());
        QTRY_VERIFY_WITH_TIMEOUT(!w->files().downloading(), 10000);
        const fs::path file = saved / protocol::SafeFileName(withFile->attachments.front().name);
        QVERIFY2(fs::exists(file), qPrintable(Status(*w)));
        QCOMPARE(tarnbox::testing::ReadFileBytes(file), kFileBytes);

        const std::string never = inbox_[5].ThreadId;
        Focus(*w, never);
        QTRY_COMPARE_WITH_TIMEOUT(
            Status(*w), QStringLiteral("This conversation is not on this computer yet. Connect to read it."), 10000);
        QVERIFY(w->cards().cards().empty());
        QVERIFY(Body(*w).contains(QStringLiteral("This conversation is not on this computer yet.")));

        // Search, not connected: the store answers and says how much it could search.
        const QString subject = QString::fromStdString(inbox_[2].Subject).section(QLatin1Char(' '), 0, 0);
        auto* field = Find<QLineEdit>(*w, "SearchField");
        field->setText(subject);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(Status(*w).startsWith(QStringLiteral("Searched on this computer: ")), 10000);
        QVERIFY2(Status(*w).endsWith(QStringLiteral(" conversations held.")), qPrintable(Status(*w)));
        QVERIFY2(RowOf(*w, inbox_[2].ThreadId) >= 0, qPrintable(Status(*w)));
        // Esc goes back to the inbox, kept as it was.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(Ids(*w).size(), inbox_.size(), 10000);
        QCOMPARE(Ids(*w).front(), inbox_.front().ThreadId);
        service->restart();
    }

    // Signed in, but the service gone: a search that cannot reach it is answered by the store, once.
    void searchWithTheServiceGoneIsAnsweredByTheStore()
    {
        WriteStore(inbox_, cards_, std::chrono::system_clock::now());
        auto w = KeepingWindow();
        w->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(w->connected(), 10000);
        QVERIFY(Settled(w->bridge()));
        service->stop();
        const QString subject = QString::fromStdString(inbox_[2].Subject).section(QLatin1Char(' '), 0, 0);
        auto* field = Find<QLineEdit>(*w, "SearchField");
        field->setText(subject);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(Status(*w).startsWith(QStringLiteral("Searched on this computer: ")), 10000);
        QVERIFY(Settled(w->bridge()));
        QVERIFY2(RowOf(*w, inbox_[2].ThreadId) >= 0, qPrintable(Status(*w)));
        QVERIFY(Threads(*w)->rowCount() < static_cast<int>(inbox_.size())); // its answer, not the inbox's rows
        service->restart();
    }

    // Work Offline: no request leaves, every view comes from the store, the tray and the status bar
    // say so; unticked, the view on screen is asked of the service again.
    void workOfflineSendsNothing()
    {
        WriteStore(inbox_, cards_, std::chrono::system_clock::now());
        auto w = KeepingWindow();
        QAction* offline = Find<QAction>(*w, "WorkOffline1");
        QVERIFY(offline->isVisible() && offline->isCheckable());
        w->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(w->connected(), 10000);
        QVERIFY(Settled(w->bridge()));

        offline->trigger();
        QVERIFY(w->workingOffline());
        QCOMPARE(Find<QSystemTrayIcon>(*w, "CoolTrayIcon1")->toolTip(), QStringLiteral("Working offline."));
        QCOMPARE(Find<QLabel>(*w, "OfflineLine")->text(), QStringLiteral("Working offline."));
        const std::size_t requests = ServiceRequests();
        w->OpenSearch("starred");
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(*w)->waiting(), 10000);
        w->RefreshInbox();
        QTRY_COMPARE_WITH_TIMEOUT(Threads(*w)->rowCount(), static_cast<int>(inbox_.size()), 10000);
        Focus(*w, kept_);
        QTRY_VERIFY_WITH_TIMEOUT(w->cards().cards() == cards_, 10000);
        Focus(*w, inbox_[5].ThreadId);
        QTRY_VERIFY(Status(*w).contains(QStringLiteral("not on this computer yet")));
        w->GetNewMessage();
        w->threadList().refreshInBackground();
        QVERIFY(Settled(w->bridge()));
        QCOMPARE(ServiceRequests(), requests);

        offline->trigger();
        QVERIFY(!w->workingOffline());
        QVERIFY(Find<QLabel>(*w, "OfflineLine")->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(w->cards().cards().size() > 0, 10000); // the thread opened from the service
        QVERIFY(ServiceRequests() > requests);

        // Connect while working offline goes online: it would otherwise fail with "Working offline."
        offline->trigger();
        w->Disconnect(false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->connected(), 10000);
        w->Connect();
        QVERIFY(!w->workingOffline() && !offline->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(w->connected(), 10000);
    }

    // Three background checks that find no service: the window goes offline by itself and serves
    // the store; the next check answered brings it back.
    void offlineByItselfAfterThreeFailedChecks()
    {
        WriteStore(inbox_, cards_, std::chrono::system_clock::now());
        auto w = KeepingWindow();
        w->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(w->connected(), 10000);
        QVERIFY(Settled(w->bridge()));
        service->stop();
        // Connected, the service gone: a thread not kept says so in its body.
        Focus(*w, inbox_[5].ThreadId);
        QTRY_VERIFY_WITH_TIMEOUT(Body(*w).contains(QStringLiteral("This conversation is not on this computer yet.")),
                                 20000);
        QCOMPARE(Status(*w), tarnbox::ui::UnreachableText());
        QSignalSpy ended(&w->threadList(), &tarnbox::ui::ThreadListController::refreshEnded);
        for (int i = 1; i <= tarnbox::ui::NewMailWatch::kFailuresOffline; ++i) {
            w->threadList().refreshInBackground();
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), i, 20000);
        }
        QVERIFY(!w->serviceAnswers());
        QVERIFY(!Find<QLabel>(*w, "OfflineLine")->isHidden());
        // A conversation kept opens without asking the service.
        Focus(*w, kept_);
        QTRY_VERIFY_WITH_TIMEOUT(w->cards().cards() == cards_, 10000);

        service->restart();
        w->threadList().refreshInBackground();
        QTRY_VERIFY_WITH_TIMEOUT(w->serviceAnswers(), 20000);
        QVERIFY(Find<QLabel>(*w, "OfflineLine")->isHidden());
    }

    // After the inbox is listed the newest conversations are kept in the background: the status bar
    // shows how far, with Stop, which ends it.
    void keepingShowsProgressAndStops()
    {
        auto w = KeepingWindow(ServiceProcess::kDemoUser, 30);
        QSignalSpy keeping(&w->bridge(), &tarnbox::ui::EngineBridge::keeping);
        auto* link = Find<QLabel>(*w, "StatusLink");
        QStringList said; // the status and the link as each report left them
        connect(&w->bridge(), &tarnbox::ui::EngineBridge::keeping, this,
                [&] { said << Status(*w) + QLatin1Char('|') + (link->isHidden() ? QString() : link->text()); });
        w->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(!keeping.isEmpty(), 20000);
        const auto first = keeping.first();
        QCOMPARE(first.at(2).toBool(), false);
        const qint64 of = first.at(1).toLongLong();
        QVERIFY(of > 0 && of <= 30);
        if (first.at(0).toLongLong() < of) {
            QCOMPARE(said.first(), tarnbox::ui::KeepingText(first.at(0).toLongLong(), of) +
                                       QStringLiteral("|<a href=\"offer\">Stop</a>"));
            emit link->linkActivated(QStringLiteral("offer"));
        }
        // Stopped or done: the last report says so, and the line and the link go.
        QTRY_VERIFY_WITH_TIMEOUT(keeping.last().at(2).toBool() || keeping.last().at(0) == keeping.last().at(1), 20000);
        QVERIFY(Settled(w->bridge()));
        QVERIFY(link->isHidden());
        QVERIFY(!Status(*w).startsWith(QStringLiteral("Keeping mail")));
    }

    // Setting -> Account shows the kept mail's size; Remove, once confirmed, leaves nothing kept.
    void accountPageShowsTheSizeAndRemoves()
    {
        WriteStore(inbox_, cards_, std::chrono::system_clock::now());
        auto w = KeepingWindow();
        QTRY_COMPARE_WITH_TIMEOUT(Threads(*w)->rowCount(), static_cast<int>(inbox_.size()), 10000);
        tarnbox::ui::TfmAccount* account = w->Account();
        QVERIFY(account != nullptr);
        auto* size = Find<QLabel>(*account, "lblStoreSize");
        QTRY_VERIFY_WITH_TIMEOUT(!size->isHidden(), 10000);
        QVERIFY2(size->text().endsWith(QStringLiteral(" kept on this computer")), qPrintable(size->text()));
        MessageBox::setNextAnswer(QMessageBox::Yes);
        Find<QPushButton>(*account, "btnRemoveStore")->click();
        QVERIFY(Settled(w->bridge()));
        w->setWorkOffline(true);
        Focus(*w, kept_);
        QTRY_VERIFY_WITH_TIMEOUT(Status(*w).contains(QStringLiteral("not on this computer yet")), 10000);
    }

    // Signing in as another account shows that account's mail, never what was kept of the other's.
    void anotherAccountNeverSeesTheFirstsMail()
    {
        WriteStore(inbox_, cards_, std::chrono::system_clock::now());
        auto w = KeepingWindow(ServiceProcess::kOtherUser); // the file still names demo
        QTRY_COMPARE_WITH_TIMEOUT(Threads(*w)->rowCount(), static_cast<int>(inbox_.size()), 10000);
        w->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(w->connected(), 10000);
        QVERIFY(Settled(w->bridge()));
        QVERIFY(Settled(w->bridge())); // the inbox listed after the sign-in
        for (const std::string& id : Ids(*w))
            QVERIFY2(std::none_of(inbox_.begin(), inbox_.end(),
                                  [&id](const protocol::ThreadRow& r) { return r.ThreadId == id; }),
                     id.c_str());
        QVERIFY(w->cards().cards().empty());
    }
};

QTEST_MAIN(TestStoreWindow)
#include "test_store_window.moc"
