// Reading and acting in the main window against a real tarnbox-service: message cards, read on open,
// attachments, several threads at once, reply all and the keys.
#include "protocol/MessageSource.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ReadingWindow.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/Settled.h"
#include "ui/common/FileDialog.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/BodyView.h"
#include "ui/main/ConversationCards.h"
#include "ui/main/MessageFiles.h"
#include "ui/main/ReplyText.h"
#include "ui/main/ThreadCommands.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <memory>

using tarnbox::testing::ConnectAndList;
using tarnbox::testing::Find;
using tarnbox::testing::OpenThread;
using tarnbox::testing::ServiceProcess;
using tarnbox::testing::Status;
using tarnbox::testing::Threads;
using tarnbox::ui::TfmMain;
namespace fs = std::filesystem;

// Drives the main window against one running service: opening threads, saving attachments, acting
// on several rows and using the keys; the reply and forward helpers are tried alone on cards and
// rows built by hand. The service lasts through the suite, so what one test archives, deletes or
// labels stays that way for the next, and tests therefore pick their threads from what the list
// shows at the time. Questions and file dialogs are answered ahead, by setNextAnswer and
// setNextFileName before the step that asks. Answers from the service come through the event loop,
// so their effects are waited for.
class TestReading : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

private slots:
    void initTestCase() { service = std::make_unique<ServiceProcess>(); }
    void cleanupTestCase() { service.reset(); }

    void cardsShowEveryMessageAndOpeningReadsTheThread()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        std::string id;
        // The predicate notes the id before it judges the row, because the row will no longer be
        // unread once it is open and could not be found again by that.
        QVERIFY(OpenThread(w, [&](const tarnbox::protocol::ThreadRow& r) {
            id = r.ThreadId;
            return r.Unread;
        }));
        // The macro evaluates the whole expression on each try, so the row is looked up by id
        // afresh and no row pointer is kept across updates of the list.
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->rowAt(Threads(w)->rowOf(id))->Unread, 10000);
        const auto& cards = w.cards().cards();
        QVERIFY(!cards.empty());
        const QString shown = Find<tarnbox::ui::BodyView>(w, "WebBrowser1")->toPlainText();
        for (const auto& card : cards) {
            QVERIFY2(shown.contains(QString::fromStdString(card.fromAddress)), card.fromAddress.c_str());
            QVERIFY(shown.contains(QString::fromStdString(card.date)));
        }
        // A body's own link cannot pose as a card's control: the scheme is not one it can know.
        QVERIFY(w.cards().controlLink(QStringLiteral("save"), "m").startsWith(QStringLiteral("tbcard-")));
        // The same action and message id asked of a second card view in the same window must give
        // another link, so a link made for one view is no use in another.
        QVERIFY(
            w.cards().controlLink(QStringLiteral("save"), "m") !=
            tarnbox::ui::ConversationCards(new tarnbox::ui::BodyView(&w), &w).controlLink(QStringLiteral("save"), "m"));
    }

    void hostileAttachmentNamesStayInTheChosenFolder()
    {
        // One real attachment is saved under several made-up names: its message id and other
        // fields stay as the service gave them, so the download itself works and the name alone is
        // on trial.
        TfmMain w(Config());
        ConnectAndList(w, "all");
        QVERIFY(OpenThread(w, [](const auto& r) { return r.HasAttachments; }));
        const tarnbox::protocol::MessageCard* card = nullptr;
        // No break, so the last card with attachments is the one used.
        for (const auto& c : w.cards().cards())
            if (!c.attachments.empty())
                card = &c;
        QVERIFY(card != nullptr);
        const std::string messageId = card->messageId;
        // A copy, since the name is overwritten below and the card itself belongs to the window.
        tarnbox::protocol::CardAttachment attachment = card->attachments.front();

        tarnbox::testing::TempFolder root;
        const fs::path folder = root / "chosen";
        fs::create_directory(folder);
        for (const std::string name : {"../../.bashrc", "\x01", ".hidden"}) {
            attachment.name = name; // as the page would give it
            // The dialog is answered with the folder, not with a file in it; the file must then
            // land there under SafeFileName(name).
            tarnbox::ui::FileDialog::setNextFileName(QString::fromStdString(folder.string()));
            w.files().save(messageId, attachment);
            // downloading() turns false after a failure as well as a success, so the file's
            // existence is checked next, with the status line as the message if it is absent.
            QTRY_VERIFY_WITH_TIMEOUT(!w.files().downloading(), 10000);
            QVERIFY2(fs::exists(folder / tarnbox::protocol::SafeFileName(name)), Status(w).toUtf8().constData());
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory order is not fixed, so the names are sorted; "_" comes before "h" in byte
        // order, which puts "_hidden" last.
        std::sort(names.begin(), names.end());
        // In "../../.bashrc" the two leading dots and both slashes become "_" while the later dots
        // stay, giving "___.._.bashrc". The lone control character becomes "_", and ".hidden"
        // loses its leading dot to "_".
        QVERIFY(names == (std::vector<std::string>{"_", "___.._.bashrc", "_hidden"}));
        // The root still holds the one entry "chosen", so nothing was written beside the folder.
        QCOMPARE(static_cast<int>(std::distance(fs::directory_iterator(root), fs::directory_iterator())), 1);

        // A download cut off leaves nothing at the chosen name.
        service->setFault("drop-body", 1, 0, "/gmail");
        // This time the answer is a full file path. The attachment still carries ".hidden" from
        // the loop, but the name looked for afterwards is the chosen one, cut.bin.
        tarnbox::ui::FileDialog::setNextFileName(QString::fromStdString((folder / "cut.bin").string()));
        w.files().save(messageId, attachment);
        QTRY_VERIFY_WITH_TIMEOUT(!w.files().downloading(), 10000);
        QVERIFY(!fs::exists(folder / "cut.bin"));
        QVERIFY(Status(w).contains(QStringLiteral("could not be saved")));
        // The next Save… starts in the folder chosen last.
        QCOMPARE(tarnbox::ui::FileDialog::proposedPath(QStringLiteral("next.txt")),
                 QString::fromStdString((folder / "next.txt").string()));

        // Open saves into the user-only cache and hands the file on.
        tarnbox::testing::TempFolder cache;
        // Set before open(), so that the cache folder is made inside the temporary one and not in
        // the cache of whoever runs the test.
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.path().string()));
        QUrl opened;
        // The opener is static and this one refers to the local `opened`, so it is taken away
        // again as soon as the URL has arrived.
        tarnbox::ui::MessageFiles::setOpener([&](const QUrl& url) { opened = url; });
        w.files().open(messageId, attachment);
        QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 10000);
        tarnbox::ui::MessageFiles::setOpener({});
        QVERIFY(opened.toLocalFile().startsWith(QString::fromStdString(cache.path().string())));
        QVERIFY(fs::exists(opened.toLocalFile().toStdString()));
        // The mask keeps the nine read, write and execute bits. Just 0700 passes; a folder at
        // 0750, say, would fail.
        QVERIFY((fs::status(tarnbox::ui::MessageFiles::CacheFolder()).permissions() & fs::perms::all) ==
                fs::perms::owner_all);
        qunsetenv("XDG_CACHE_HOME");
    }

    // A conversation of several messages with an attachment card. With TARNBOX_SCREENSHOT=FILE (and a
    // real display, e.g. xvfb-run with QT_QPA_PLATFORM=xcb) the window is saved there as well.
    void severalMessagesAndAnAttachmentCard()
    {
        TfmMain w(Config());
        w.resize(1000, 680);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ConnectAndList(w, "all");
        auto* list = Find<QTreeView>(w, "ListMsg");
        bool found = false;
        // Threads with an attachment are opened in turn until one has two or more messages.
        // Testing `!found` in the loop condition stops there, which leaves that thread open for
        // the checks that follow.
        for (int r = 0; r < Threads(w)->rowCount() && !found; ++r) {
            if (!Threads(w)->rowAt(r)->HasAttachments)
                continue;
            list->setCurrentIndex(Threads(w)->index(r, 3));
            // shown() has to reach the number of cards before they are counted; an empty card list
            // would make the two equal at 0, hence the first half of the condition.
            QTRY_VERIFY_WITH_TIMEOUT(
                !w.cards().cards().empty() && w.cards().shown() == static_cast<int>(w.cards().cards().size()), 30000);
            found = w.cards().cards().size() >= 2;
        }
        QVERIFY(found);
        // The message with the attachment, opened by a click on its card when the page left it collapsed.
        std::string withAttachment;
        for (const auto& card : w.cards().cards())
            if (!card.attachments.empty())
                withAttachment = card.messageId;
        QVERIFY(!withAttachment.empty());
        if (w.cards().card(withAttachment)->collapsed()) {
            // Emitting the view's signal takes the path of a real click without having to find the
            // link on screen. The link must come from this window's own cards, as another view's
            // would not match.
            emit Find<tarnbox::ui::BodyView>(w, "WebBrowser1")
                ->anchorClicked(QUrl(w.cards().controlLink(QStringLiteral("expand"), withAttachment)));
            QTRY_VERIFY_WITH_TIMEOUT(!w.cards().card(withAttachment)->collapsed(), 10000);
            // The card being open and its body being shown are waited for separately, since the
            // text is read right after this.
            QTRY_COMPARE(w.cards().shown(), static_cast<int>(w.cards().cards().size()));
        }
        const QString shown = Find<tarnbox::ui::BodyView>(w, "WebBrowser1")->toPlainText();
        QVERIFY(shown.contains(QStringLiteral("Save\u2026")));
        QVERIFY(shown.contains(QStringLiteral("Show original")));
        const QString file = qEnvironmentVariable("TARNBOX_SCREENSHOT");
        // With the variable unset or empty no picture is taken and the test ends here.
        if (!file.isEmpty()) {
            Find<tarnbox::ui::BodyView>(w, "WebBrowser1")->verticalScrollBar()->setValue(0); // from the first card
            QVERIFY(tarnbox::testing::CaughtUp());
            QVERIFY(w.grab().save(file));
        }
    }

    void aFailedActionOnOneOfThreeLeavesThatRow()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        auto* list = Find<QTreeView>(w, "ListMsg");
        auto* threads = Threads(w);
        std::vector<std::string> ids;
        // Rows 3 to 5 are added to the selection one by one, and their ids are noted now because
        // the row numbers change once threads leave the list.
        for (int r = 3; r < 6; ++r) {
            ids.push_back(threads->rowAt(r)->ThreadId);
            list->selectionModel()->select(threads->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // The targets must be these three in list order, with nothing added for the current row.
        QVERIFY(w.commands().targets() == ids);
        // The service no longer knows the middle one.
        service->forgetThread(ids[1]);
        // The three threads succeed or fail each on its own: the forgotten one must not hold back
        // the other two.
        w.commands().run(tarnbox::protocol::ThreadAction::Archive);
        QTRY_VERIFY_WITH_TIMEOUT(Status(w).startsWith(QStringLiteral("2 conversations archived; 1 failed")), 10000);
        QCOMPARE(threads->rowOf(ids[0]), -1);
        QCOMPARE(threads->rowOf(ids[2]), -1);
        // The failed thread was at row 4; with row 3 gone from above it, it moves up to 3.
        QCOMPARE(threads->rowOf(ids[1]), 3);

        // When none could be done the summary says so rather than counting none done.
        list->selectionModel()->clear();
        // Clearing first leaves the thread the service has forgotten as the single target, so this
        // run has one failure and no success.
        list->setCurrentIndex(threads->index(3, 0));
        w.commands().run(tarnbox::protocol::ThreadAction::Archive);
        QTRY_VERIFY_WITH_TIMEOUT(Status(w).startsWith(QStringLiteral("1 conversation not archived: \"")), 10000);
        QCOMPARE(threads->rowOf(ids[1]), 3);
    }

    void deleteForeverAsksNamingHowManyAndOnlyInTrash()
    {
        TfmMain w(Config());
        ConnectAndList(w, "trash");
        auto* list = Find<QTreeView>(w, "ListMsg");
        auto* threads = Threads(w);
        QVERIFY(threads->rowCount() >= 2);
        for (int r = 0; r < 2; ++r)
            list->selectionModel()->select(threads->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Counted before the first run, so the final "before - 2" also shows that the declined
        // question removed nothing.
        const int before = threads->rowCount();
        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::No);
        // Declining makes run() return false and leaves the two rows selected, so the second run
        // asks about the same threads.
        QVERIFY(!w.commands().run(tarnbox::protocol::ThreadAction::DeleteForever));
        QCOMPARE(tarnbox::ui::MessageBox::lastText(), QStringLiteral("Delete 2 conversations forever?"));
        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::Yes);
        QVERIFY(w.commands().run(tarnbox::protocol::ThreadAction::DeleteForever));
        QTRY_COMPARE_WITH_TIMEOUT(threads->rowCount(), before - 2, 10000);
        QCOMPARE(Status(w), QStringLiteral("2 conversations deleted forever"));

        w.OpenSearch("inbox");
        QTRY_VERIFY_WITH_TIMEOUT(threads->rowCount() > 0, 10000);
        list->setCurrentIndex(threads->index(0, 3));
        QVERIFY(!w.commands().run(tarnbox::protocol::ThreadAction::DeleteForever)); // not from the Inbox
    }

    // Trash and Spam have nowhere further to send a thread: Delete there asks, then deletes for ever.
    void deleteInTrashAndSpamDeletesForeverAfterAsking_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("Trash") << "trash";
        QTest::newRow("Spam") << "spam";
    }
    void deleteInTrashAndSpamDeletesForeverAfterAsking()
    {
        QFETCH(QString, folder);
        TfmMain w(Config());
        ConnectAndList(w, folder.toUtf8().constData());
        auto* list = Find<QTreeView>(w, "ListMsg");
        auto* threads = Threads(w);
        QVERIFY(threads->rowCount() >= 2);
        std::vector<std::string> ids;
        for (int r = 0; r < 2; ++r) {
            // The ids are kept because the rows will be gone by the time they are looked for.
            ids.push_back(threads->rowAt(r)->ThreadId);
            list->selectionModel()->select(threads->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Listed afresh: what the service now holds in the folder.
        const auto listed = [&](const std::string& id) {
            // The window drops deleted rows from its own list, so that list proves nothing about
            // the service; searching the folder again does.
            w.OpenSearch(folder.toStdString());
            // On a timeout the thread counts as still listed, so that a search which never ends
            // fails the test instead of passing for a deletion.
            if (!QTest::qWaitFor([&] { return !threads->waiting(); }, 10000))
                return true;
            return threads->rowOf(id) >= 0;
        };
        auto* del = Find<QAction>(w, "MsgTrash"); // Del
        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::No);
        del->trigger();
        // The ordinary Delete action must put the same question here as DeleteForever does, number
        // included.
        QCOMPARE(tarnbox::ui::MessageBox::lastText(), QStringLiteral("Delete 2 conversations forever?"));
        // After No the first thread is still in its place at row 0.
        QCOMPARE(threads->rowOf(ids[0]), 0);

        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::Yes);
        del->trigger();
        // The status line is waited for first, as it reports the end of both deletions; the rows
        // can then be checked without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("2 conversations deleted forever"), 10000);
        QCOMPARE(threads->rowOf(ids[0]), -1);
        QCOMPARE(threads->rowOf(ids[1]), -1);
        QVERIFY(!listed(ids[0]) && !listed(ids[1]));
    }

    void labelNamesAreCheckedBeforeAnyRequest()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        Find<QTreeView>(w, "ListMsg")->setCurrentIndex(Threads(w)->index(0, 3));
        // Both names are turned down on the spot: run() returns false with nothing to wait for.
        // The Ok set beforehand is there for any message box, which would otherwise have nobody to
        // close it.
        for (const std::string& bad : {std::string(41, 'x'), std::string("^t")}) {
            tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::Ok);
            QVERIFY(!w.commands().run(tarnbox::protocol::ThreadAction::AddLabel, bad));
        }
        QVERIFY(w.commands().run(tarnbox::protocol::ThreadAction::AddLabel, "trips"));
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("1 conversation labelled \"trips\""), 10000);
    }

    void replyAllNeverListsMeNorAnyoneTwice_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("wantTo");
        QTest::addColumn<QString>("wantCc");
        // My address goes although it is written "ME", and ann, already in To, is not repeated in
        // Cc. The remaining To address, bob, comes before cy from the original Cc.
        QTest::newRow("others stay, me goes") << "ann@x"
                                              << "Me <ME@mail.localhost>, bob@x"
                                              << "cy@x, ann@x"
                                              << "ann@x"
                                              << "bob@x, cy@x";
        // Bob appears three times, once with a name and in capitals; addresses are compared
        // without regard to case and the first way of writing is kept.
        QTest::newRow("repeats once") << "ann@x"
                                      << "bob@x, Bob <BOB@x>"
                                      << "bob@x"
                                      << "ann@x"
                                      << "bob@x";
        // Answering my own message goes to those it was sent to: bob moves up into To, since the
        // sender is me.
        QTest::newRow("my own message") << "me@mail.localhost"
                                        << "bob@x, me@mail.localhost"
                                        << "cy@x"
                                        << "bob@x"
                                        << "cy@x";
    }
    void replyAllNeverListsMeNorAnyoneTwice()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, cc);
        tarnbox::protocol::MessageCard card;
        card.fromAddress = from.toStdString();
        card.to = to.toStdString();
        card.cc = cc.toStdString();
        const auto got = tarnbox::ui::ReplyAllRecipients(card, {QStringLiteral("me@mail.localhost")});
        // QTEST compares with the named column of the current data row, so the wanted values need
        // no QFETCH.
        QTEST(got.to, "wantTo");
        QTEST(got.cc, "wantCc");
    }

    // Who an answer goes to, from the row, the card and the account's own addresses.
    void myAddressesComeFromTheCardsAndTheUserName_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QStringList>("want");
        QTest::newRow("a name: at the mail host, port left out")
            << "demo"
            << "" << QStringList{QStringLiteral("demo@mail.localhost")};
        // A user name that has an "@" already is an address: no host is added and its capital D
        // stays.
        QTest::newRow("an address: as it is") << "Demo@example.org"
                                              << "" << QStringList{QStringLiteral("Demo@example.org")};
        QTest::newRow("a card of mine first")
            << "demo"
            << "alias@x" << QStringList{QStringLiteral("alias@x"), QStringLiteral("demo@mail.localhost")};
    }
    void myAddressesComeFromTheCardsAndTheUserName()
    {
        QFETCH(QString, user);
        QFETCH(QString, mine);
        std::vector<tarnbox::protocol::MessageCard> cards(2);
        cards[0].fromName = "Ann";
        cards[0].fromAddress = "ann@x";
        // The name "me" marks a card as mine; Ann's card is there to show that other senders'
        // addresses are not taken.
        cards[1].fromName = "me";
        cards[1].fromAddress = mine.toStdString();
        // Rows without an address of mine drop the second card, so the user name is then the one
        // source left.
        if (mine.isEmpty())
            cards.pop_back();
        QTEST(tarnbox::ui::MyAddresses(cards, user.toStdString(), "mail.localhost:47443"), "want");
    }

    void replyGoesToTheRowsAddressAndAllLeavesMeOut()
    {
        tarnbox::protocol::ThreadRow row;
        row.ThreadId = "t1";
        row.ReplyTo = "Ann &lt;ann@x&gt;";
        row.Subject = "Tea &amp; cake";
        // The row holds its address and subject with HTML entities, which must come out as plain
        // characters. With no card passed there is no text to quote, so the quote stays empty.
        const auto reply = tarnbox::ui::ReplyToThread(row, "m2", nullptr);
        QCOMPARE(reply.to, QStringLiteral("Ann <ann@x>"));
        QCOMPARE(reply.subject, QStringLiteral("Tea & cake"));
        QCOMPARE(reply.messageId, std::string("m2"));
        QVERIFY(reply.quote.isEmpty() && reply.cc.isEmpty() && !reply.forward);

        tarnbox::protocol::MessageCard card;
        card.messageId = "m2";
        card.fromAddress = "ann@x";
        card.replyTo = "lists@x";
        card.to = "demo@mail.localhost, bob@x";
        // The card's reply-to address wins over its sender, so ann@x is nowhere in the answer. Cc
        // is the original To less my own address, which leaves bob@x.
        const auto all = tarnbox::ui::ReplyToMessage(card, "t1", true, {QStringLiteral("demo@mail.localhost")});
        QCOMPARE(all.to, QStringLiteral("lists@x"));
        QCOMPARE(all.cc, QStringLiteral("bob@x"));
        QCOMPARE(all.threadId, std::string("t1"));
        QVERIFY(all.quote.contains(QStringLiteral("wrote:")));
        // Replying to the sender alone copies nobody in, even though the list of my addresses is
        // empty and would filter nothing out.
        const auto sender = tarnbox::ui::ReplyToMessage(card, "t1", false, {});
        QCOMPARE(sender.to, QStringLiteral("lists@x"));
        QVERIFY(sender.cc.isEmpty());
    }

    void forwardNamesTheSenderOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("want");
        QTest::newRow("named") << "Ann Lee"
                               << "ann@x"
                               << "From: Ann Lee <ann@x>\n";
        QTest::newRow("no name") << ""
                                 << "ann@x"
                                 << "From: ann@x\n";
        // "me" is the name shown for the account itself and would tell the receiver nothing, so
        // the address stands alone.
        QTest::newRow("sent from here") << "me"
                                        << "me@mail.localhost"
                                        << "From: me@mail.localhost\n";
        QTest::newRow("name is the address") << "ann@x"
                                             << "ann@x"
                                             << "From: ann@x\n";
    }
    void forwardNamesTheSenderOnce()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, want);
        tarnbox::protocol::MessageCard card;
        card.fromName = name.toStdString();
        card.fromAddress = address.toStdString();
        const QString text = tarnbox::ui::ForwardedText(card);
        // The newline put in front and the one at the end of `want` make this match a whole line,
        // so "From: ann@x" followed by the address again would fail.
        QVERIFY2(text.contains(QLatin1Char('\n') + want), qPrintable(text));
    }

    void replyQuotesAndForwardCarriesTheHeader()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        QVERIFY(OpenThread(w, [](const auto&) { return true; }));
        // Reply and Forward are called without naming a message; the forwarded text is expected to
        // name the sender of the last card.
        const auto& card = w.cards().cards().back();
        auto* reply = w.Reply();
        QVERIFY(reply != nullptr);
        const QString text = Find<QPlainTextEdit>(*reply, "Memo1")->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("wrote:\n> ")), qPrintable(text));
        // Two line breaks come before the quote's heading, leaving room above it for the answer.
        QVERIFY(text.startsWith(QStringLiteral("\n\nOn ")));
        QCOMPARE(reply->focusWidget(), Find<QPlainTextEdit>(*reply, "Memo1")); // the reply is written above the quote
        auto* forward = w.Forward();
        QVERIFY(forward != nullptr);
        QVERIFY(Find<QLineEdit>(*forward, "edtSubject")->text().startsWith(QStringLiteral("Fwd: ")));
        QVERIFY(Find<QLineEdit>(*forward, "edtTo")->text().isEmpty());
        QCOMPARE(forward->focusWidget(), Find<QLineEdit>(*forward, "edtTo")); // a forward names nobody yet
        // The sender's name is looked for, or the address when the card has no name.
        QVERIFY(Find<QPlainTextEdit>(*forward, "Memo1")
                    ->toPlainText()
                    .contains(QStringLiteral("From: ") +
                              QString::fromStdString(card.fromName.empty() ? card.fromAddress : card.fromName)));
    }

    // x marks and unmarks the current row, j and k move it and leave the marks; Shift grows the
    // selection by key or click, and a plain move makes the current row the selection again.
    void keyboardSelectionGrows()
    {
        TfmMain w(Config());
        w.show();
        // Key presses need an active window to reach the list, so being merely visible is not
        // enough.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        ConnectAndList(w);
        w.setSingleKeys(true);
        auto* list = Find<QTreeView>(w, "ListMsg");
        // Sorted because the selection model gives its rows in no promised order.
        const auto selected = [list] {
            QList<int> rows;
            for (const QModelIndex& index : list->selectionModel()->selectedRows())
                rows.push_back(index.row());
            std::sort(rows.begin(), rows.end());
            return rows;
        };
        const auto keys = [list](const char* typed) {
            for (const char* k = typed; *k != '\0'; ++k)
                QTest::keyClick(list, *k);
        };
        list->setCurrentIndex(Threads(w)->index(0, 3));
        list->setFocus();
        QCOMPARE(selected(), QList<int>({0}));
        // Row 0 is selected merely because the cursor is on it; x turns that into a mark instead
        // of taking it away, and so it stays when j moves on.
        keys("xj");
        QCOMPARE(list->currentIndex().row(), 1);
        QCOMPARE(selected(), QList<int>({0}));
        // From row 1: x marks it, j twice goes to row 3 and x marks that. Row 2 is passed over and
        // stays unmarked.
        keys("xjjx");
        QCOMPARE(selected(), QList<int>({0, 1, 3}));
        // k goes back to row 2, where the first x marks and the second unmarks, so the cursor ends
        // on a row that is not selected.
        keys("kxx");
        QCOMPARE(list->currentIndex().row(), 2);
        QCOMPARE(selected(), QList<int>({0, 1, 3}));
        // Actions go to the marked rows in list order and leave out row 2, though the cursor is on
        // it.
        QCOMPARE(w.commands().targets(),
                 (std::vector<std::string>{Threads(w)->rowAt(0)->ThreadId, Threads(w)->rowAt(1)->ThreadId,
                                           Threads(w)->rowAt(3)->ThreadId}));

        // A plain move: the cursor's row alone; Shift+Down grows it, and j leaves what Shift made.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(selected(), QList<int>({3}));
        QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(selected(), QList<int>({3, 4, 5}));
        // j moves from row 5 to row 6 without touching the range, and x then adds row 6 to it.
        keys("jx");
        QCOMPARE(selected(), QList<int>({3, 4, 5, 6}));
        // A click selects its row alone; Shift+click reaches from it.
        const auto click = [list](int row, Qt::KeyboardModifiers modifiers) {
            list->scrollTo(list->model()->index(row, 3)); // a click lands only on a row on screen
            // The event goes to the viewport because visualRect() gives its rectangle in the
            // viewport's coordinates.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                              list->visualRect(list->model()->index(row, 3)).center());
        };
        click(8, {});
        QCOMPARE(selected(), QList<int>({8}));
        click(10, Qt::ShiftModifier);
        QCOMPARE(selected(), QList<int>({8, 9, 10}));
        // The cursor goes from row 10 to row 9, which the range had selected, so x takes it out
        // and leaves a gap.
        keys("kx");
        QCOMPARE(selected(), QList<int>({8, 10}));
    }

    void singleKeysOnlyWhenSwitchedOnAndNeverWhileTyping()
    {
        TfmMain w(Config());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        ConnectAndList(w);
        auto* list = Find<QTreeView>(w, "ListMsg");
        list->setCurrentIndex(Threads(w)->index(0, 3));
        list->setFocus();
        QVERIFY(!Find<QAction>(w, "Key_J")->isEnabled()); // off by default (a J then only searches the list)
        // Switching the keys on from code must tick the menu item as well, so that the two never
        // disagree.
        w.setSingleKeys(true);
        QVERIFY(Find<QAction>(w, "KeyboardShortcuts1")->isChecked());
        QTest::keyClick(list, Qt::Key_J);
        QTRY_COMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_K);
        QTRY_COMPARE(list->currentIndex().row(), 0);
        QTest::keyClick(list, Qt::Key_Slash);
        QTRY_VERIFY(Find<QLineEdit>(w, "SearchField")->hasFocus());
        // The slash that moved the focus here is now plain text like the letters, and the list's
        // cursor stays on row 0.
        QTest::keyClicks(Find<QLineEdit>(w, "SearchField"), QStringLiteral("jk/"));
        QCOMPARE(Find<QLineEdit>(w, "SearchField")->text(), QStringLiteral("jk/"));
        QCOMPARE(list->currentIndex().row(), 0);
        list->setFocus();

        // A text field of the window takes the key as text.
        auto* field = new QLineEdit(&w);
        field->show();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("jjk#"));
        QCOMPARE(field->text(), QStringLiteral("jjk#"));
        QCOMPARE(list->currentIndex().row(), 0);
    }
};

QTEST_MAIN(TestReading)
#include "test_reading.moc"
