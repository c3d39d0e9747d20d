// The main window keeping mail, not connected: a star made now changes the row at once and marks it
// as waiting, the status bar counts what waits, a send waits in "Outbox (1)"; Connect sends both
// once, and the marks, the count and the node go.
#include "store/Store.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ReadingWindow.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/Settled.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/Operation.h"
#include "ui/main/OutboxDialog.h"
#include "ui/main/ThreadCommands.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/WaitingMarks.h"
#include "ui/main/tbMain.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <memory>
#include <string>
#include <vector>

using tarnbox::testing::ConnectAndList;
using tarnbox::testing::Find;
using tarnbox::testing::ServiceProcess;
using tarnbox::testing::Settled;
using tarnbox::testing::Threads;
using tarnbox::ui::TfmMain;
using tarnbox::ui::ThreadListModel;
namespace protocol = tarnbox::protocol;
namespace store = tarnbox::store;

// Both tests share one service process and one data folder, and Qt Test runs them in the order
// declared. What the first leaves on the service or in the store is there for the second, so the
// first has to end with an empty Outbox for the second to count "Outbox (1)".
class TestWaitingWindow : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::vector<protocol::ThreadRow> inbox_;
    // Holds the mail store under data/ and the setting.ini that each test writes. data_ points
    // into it, so data_ is released first.
    std::unique_ptr<tarnbox::testing::TempFolder> dir_;
    std::unique_ptr<tarnbox::testing::ScopedEnv> data_;

    // Matches by prefix because the caption carries a changing count: "Outbox" finds "Outbox (1)"
    // as well as "Outbox (2)". The iterator also walks nested items, so the depth of the node does
    // not matter. Null means no such node, which the tests use as the sign that the Outbox has
    // emptied.
    static QTreeWidgetItem* Node(TfmMain& w, const QString& prefix)
    {
        for (QTreeWidgetItemIterator it(Find<QTreeWidget>(w, "Explorer")); *it; ++it)
            if ((*it)->text(0).startsWith(prefix))
                return *it;
        return nullptr;
    }
    static QString MarkOf(TfmMain& w, const std::string& id)
    {
        const int row = Threads(w)->rowOf(id);
        return Threads(w)->index(row, ThreadListModel::BlankColumn).data(Qt::ToolTipRole).toString();
    }

private slots:
    // Seeds the store from a real listing: a connected window lists the inbox, its rows are
    // copied, then written as the stored inbox page. A later window can then show the same rows
    // before it connects. A failed check here makes Qt Test skip the tests.
    void initTestCase()
    {
        service = std::make_unique<ServiceProcess>();
        TfmMain w(Config());
        ConnectAndList(w);
        QVERIFY(Settled(w.bridge()));
        // Copied by value: the model that owns the rows dies with this window, while inbox_ is
        // read again by the first test.
        for (int r = 0; r < Threads(w)->rowCount(); ++r)
            inbox_.push_back(*Threads(w)->rowAt(r));
        dir_ = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-waiting-window");
        data_ = std::make_unique<tarnbox::testing::ScopedEnv>("XDG_DATA_HOME", (dir_->path() / "data").c_str());
        // The same folder that XDG_DATA_HOME now leads to, opened for the demo user at this
        // service's mail host.
        store::Opened opened =
            store::OpenStore(dir_->path() / "data" / "tarnbox", {ServiceProcess::kDemoUser, service->mailHost()});
        QVERIFY2(opened.store, opened.error.c_str());
        store::ListedPage page;
        page.target = protocol::FolderTarget(protocol::Folder::Inbox);
        page.rows = inbox_;
        opened.store->writePage(page);
    }
    // Released in the reverse order of creation.
    void cleanupTestCase()
    {
        data_.reset();
        dir_.reset();
        service.reset();
    }

    // The singular is used for 1 only. SaidText takes the total including the one it names, so 3
    // gives "(and 2 more)".
    void texts()
    {
        QCOMPARE(tarnbox::ui::WaitingMarks::WaitingText(1),
                 QStringLiteral("1 change waiting to reach the mail service"));
        QCOMPARE(tarnbox::ui::WaitingMarks::WaitingText(3),
                 QStringLiteral("3 changes waiting to reach the mail service"));
        QCOMPARE(tarnbox::ui::WaitingMarks::OutboxCaption(2), QStringLiteral("Outbox (2)"));
        QCOMPARE(tarnbox::ui::WaitingMarks::SaidText(QStringLiteral("Sent from the Outbox: 'Plan'"), 3),
                 QStringLiteral("Sent from the Outbox: 'Plan' (and 2 more)"));
    }

    void waitingWorkIsMarkedThenSentOnConnect()
    {
        // Starring a row that is already starred would show no change, so the test needs one
        // without a star. It keeps the thread's id, not its row number, because the listing after
        // Connect may move the row.
        const auto unstarred =
            std::find_if(inbox_.begin(), inbox_.end(), [](const protocol::ThreadRow& r) { return !r.Starred; });
        QVERIFY(unstarred != inbox_.end());
        const std::string id = unstarred->ThreadId;
        // Written before the window is built, since the window gets its settings from this path.
        tarnbox::testing::WriteFileBytes(dir_->path() / "setting.ini",
                                         "[Login]\nUsername=demo\n[Options]\nKeepMail=1\nKeepNewest=0\n");
        TfmMain w(Config(),
                  tarnbox::ui::WindowSettings(dir_->path() / "setting.ini", tarnbox::ui::DefaultPasswordStores()));
        // Nothing has connected yet, so these rows can only be the stored page.
        QTRY_COMPARE_WITH_TIMEOUT(Threads(w)->rowCount(), static_cast<int>(inbox_.size()), 10000);
        QVERIFY(!w.connected());

        auto* list = Find<QTreeView>(w, "ListMsg");
        list->setCurrentIndex(Threads(w)->index(Threads(w)->rowOf(id), 3));
        QVERIFY(w.commands().run(protocol::ThreadAction::Star, ""));
        QTRY_VERIFY_WITH_TIMEOUT(Threads(w)->rowAt(Threads(w)->rowOf(id))->Starred, 10000);
        QTRY_COMPARE(MarkOf(w, id), QStringLiteral("Waiting to reach the mail service"));
        auto* waiting = Find<QLabel>(w, "WaitingLine");
        QTRY_COMPARE(waiting->text(), QStringLiteral("1 change waiting to reach the mail service"));
        // The window is never shown, so isVisible() would be false whatever the label's state;
        // isVisibleTo() asks whether the label would show along with the window.
        QVERIFY(waiting->isVisibleTo(&w));

        // Composing needs no service while mail is kept here: what is sent waits in the Outbox.
        QVERIFY(Find<QAction>(w, "NewMail1")->isEnabled());
        tarnbox::ui::TfmSendMsg* compose = w.NewMail();
        QVERIFY(compose != nullptr);
        compose->hide();
        protocol::MailMessage mail;
        mail.To = "friend";
        mail.Subject = u"Window-outbox";
        mail.Body = u"Kept while not connected.";
        tarnbox::ui::OperationPtr send = w.bridge().send(mail);
        // The spy is attached after send() has returned, so this relies on finished arriving
        // later, through the event loop.
        QSignalSpy sent(send.get(), &tarnbox::ui::Operation::finished);
        QVERIFY(sent.wait(10000));
        QTRY_VERIFY(Node(w, QStringLiteral("Outbox")) != nullptr);
        QCOMPARE(Node(w, QStringLiteral("Outbox"))->text(0), QStringLiteral("Outbox (1)"));
        // Asks the service itself: an empty answer means no such message has arrived there.
        QCOMPARE(service->stored("do=messages&sent=0&user=friend&subject=Window-outbox"), std::string());

        w.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(w.connected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Node(w, QStringLiteral("Outbox")) == nullptr, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->unsent(id), 10000);
        // Lets the work that follows the sign-in end first, so that a later status had its chance
        // to replace the text checked below.
        QVERIFY(Settled(w.bridge()));
        QVERIFY(MarkOf(w, id).isEmpty());
        // What the replay did stays in view, though the listing's status came after it.
        QVERIFY(waiting->isVisibleTo(&w));
        // A star and a message were both replayed, yet there is no "(and 1 more)": the star is not
        // counted in this text.
        QCOMPARE(waiting->text(), QStringLiteral("Sent from the Outbox: 'Window-outbox'"));
        // The service's own listing after the sign-in has it starred: the star reached it.
        QVERIFY(Threads(w)->rowAt(Threads(w)->rowOf(id))->Starred);
        const std::string stored = service->stored("do=messages&sent=0&user=friend&subject=Window-outbox");
        // One record starts at offset 0, and the search from offset 1 finds no second, so exactly
        // one copy was stored.
        QCOMPARE(stored.find("message\n"), std::size_t{0});
        QCOMPARE(stored.find("message\n", 1), std::string::npos); // delivered once
    }

    // A refused message stays in the Outbox with the service's reason; its node opens the Outbox,
    // where Open takes it into a compose window (kept as an unsent message) and Delete drops one.
    void refusedMessageIsOpenedOrDeletedFromTheOutbox()
    {
        tarnbox::testing::WriteFileBytes(dir_->path() / "setting.ini",
                                         "[Login]\nUsername=demo\n[Options]\nKeepMail=1\nKeepNewest=0\n");
        TfmMain w(Config(),
                  tarnbox::ui::WindowSettings(dir_->path() / "setting.ini", tarnbox::ui::DefaultPasswordStores()));
        // Has no recipient. It is still accepted into the Outbox while not connected; the refusal
        // comes only when the service sees it.
        protocol::MailMessage nobody;
        nobody.Subject = u"Nobody-to-send-to";
        nobody.Body = u"Who was it for?";
        tarnbox::ui::OperationPtr kept = w.bridge().send(nobody);
        QSignalSpy keptSpy(kept.get(), &tarnbox::ui::Operation::finished);
        QVERIFY(keptSpy.wait(10000));
        w.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(w.connected(), 10000);
        // The caption reads "Outbox (1)" both before the attempt and after the refusal, so only
        // waiting for the work to end tells them apart.
        QVERIFY(Settled(w.bridge()));
        QTreeWidgetItem* node = Node(w, QStringLiteral("Outbox"));
        QVERIFY(node != nullptr);
        QCOMPARE(node->text(0), QStringLiteral("Outbox (1)"));

        // The signal is emitted directly, as the window is not on screen to be clicked. The dialog
        // is looked up at once, so the handler has to create it before returning; its rows may
        // come later.
        emit Find<QTreeWidget>(w, "Explorer")->itemClicked(node, 0);
        auto* dialog = w.findChild<tarnbox::ui::OutboxDialog*>(QStringLiteral("OutboxDialog"));
        QVERIFY(dialog != nullptr);
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("OutboxList"));
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, 10000);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Nobody-to-send-to"));
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Not sent: Please specify at least one recipient."));

        // Sent again as it is: the service refuses it again and it stays, with the same reason.
        auto* sendAgain = dialog->findChild<QPushButton*>(QStringLiteral("btnSendAgain"));
        QVERIFY(sendAgain->isEnabled());
        // Row count, reason and caption are the same before and after the retry. The listed signal
        // is the only proof that it ran, so the spy is in place before the click.
        QSignalSpy relisted(dialog, &tarnbox::ui::OutboxDialog::listed);
        sendAgain->click();
        QVERIFY(relisted.wait(10000));
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Not sent: Please specify at least one recipient."));
        QCOMPARE(Node(w, QStringLiteral("Outbox"))->text(0), QStringLiteral("Outbox (1)"));

        tarnbox::ui::TfmSendMsg* compose = dialog->openSelected();
        QVERIFY(compose != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(compose->isVisible(), 10000);
        // Opening moves the message: it leaves the Outbox and lives on as the draft file read
        // below.
        QTRY_VERIFY_WITH_TIMEOUT(Node(w, QStringLiteral("Outbox")) == nullptr, 10000);
        const auto draft = tarnbox::ui::drafts::Load(compose->draftFile());
        QVERIFY(draft);
        QCOMPARE(draft->subject, QStringLiteral("Nobody-to-send-to"));
        compose->hide(); // stays an unsent message; closing would ask

        // Kept while offline, then deleted: it never reaches the service.
        w.bridge().engine().setWorkOffline(true);
        // The window is still signed in, so without this the message would go out at once instead
        // of waiting.
        protocol::MailMessage unwanted;
        unwanted.To = "friend";
        unwanted.Subject = u"Never-wanted";
        tarnbox::ui::OperationPtr second = w.bridge().send(unwanted);
        QSignalSpy secondSpy(second.get(), &tarnbox::ui::Operation::finished);
        QVERIFY(secondSpy.wait(10000));
        QTRY_VERIFY(Node(w, QStringLiteral("Outbox")) != nullptr);
        relisted.clear();
        dialog->refresh();
        QVERIFY(relisted.wait(10000));
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Never-wanted"));
        QVERIFY(!sendAgain->isEnabled()); // waiting already: it goes at the next sign-in
        // Set before deleteSelected(), which asks for confirmation; with no answer ready, the box
        // would wait for a user.
        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::Yes);
        dialog->deleteSelected();
        QTRY_VERIFY_WITH_TIMEOUT(Node(w, QStringLiteral("Outbox")) == nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 0, 10000);
        // Back online and settled before asking the service: only then does an empty answer show
        // that the deleted message was not sent, rather than not sent yet.
        w.bridge().engine().setWorkOffline(false);
        QVERIFY(Settled(w.bridge()));
        QCOMPARE(service->stored("do=messages&sent=0&user=friend&subject=Never-wanted"), std::string());
    }
};

// Supplies main() with the QApplication that widgets need. The .moc include has to follow because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestWaitingWindow)
#include "test_waiting_window.moc"
