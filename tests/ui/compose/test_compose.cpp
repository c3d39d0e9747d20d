// The compose window against a real tarnbox-service: what it opens with, packing the attachment,
// sends that reach the other demo account, sends that fail and keep everything typed, replies.
#include "core/Paths.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ComposeWindow.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/StoredMail.h"
#include "ui/common/FileDialog.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/EngineBridge.h"
#include "ui/main/HtmlEntities.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using tarnbox::testing::CloseBoxes;
using tarnbox::testing::Find;
using tarnbox::testing::OutcomeBox;
using tarnbox::testing::ServiceProcess;
using tarnbox::testing::Shown;
using tarnbox::testing::StoredMail;
using tarnbox::testing::Type;
using tarnbox::testing::Typed;
using tarnbox::testing::ZipEntriesOfBytes;
using tarnbox::testing::ZipEntriesOfFile;
using tarnbox::ui::EngineBridge;
using tarnbox::ui::FileDialog;
using tarnbox::ui::TfmSendMsg;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(std::string)

namespace {

void WriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on hand for
    // whoever opens the file next. A file already there is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

// The tests share one service process, and mail stored by one is still there for the next. Each
// test therefore sends under a subject of its own and finds its messages by it; a repeated subject
// would upset the counts.
class TestCompose : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::unique_ptr<tarnbox::testing::TempFolder> files;

    static void SignIn(EngineBridge& bridge)
    {
        // The sign-in finishes through the event loop, so the helper keeps events running until
        // the session says it is connected, for ten seconds at most.
        bridge.engine().signIn();
        QTRY_VERIFY_WITH_TIMEOUT(bridge.engine().session().connected, 10000);
    }

    // A file to attach, in a folder of its own.
    fs::path File(const std::string& folder, const std::string& name, const std::string& content)
    {
        const fs::path path = *files / folder / name;
        WriteFile(path, content);
        return path;
    }

    static void Attach(TfmSendMsg& w, const fs::path& path)
    {
        // The answer has to be in place before the click, because the click is what asks for a
        // file. An empty path stands for Cancel.
        FileDialog::setNextFileName(QString::fromStdString(path.string()));
        QTest::mouseClick(Find<QPushButton>(w, "Button1"), Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        // One service and one folder of files for the whole run; the environment is set here,
        // before the first window exists.
        service = std::make_unique<ServiceProcess>();
        files = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-compose");
        // Windows deleted with text in them keep it as a draft: in this run's own folder.
        ::setenv("XDG_DATA_HOME", (*files / "data").c_str(), 1);
    }
    void init()
    {
        // A test that stopped half way may have left a fault set or a box open; the fault would
        // break the next test's sends, and the box would be taken for its outcome.
        service->clearFaults();
        CloseBoxes();
    }
    void cleanupTestCase() { service.reset(); }

    void opensEmptyWithTheBoxCheckedAndEscCloses()
    {
        EngineBridge bridge(Config());
        // The window deletes itself when it closes, so it lives on the heap, and the QPointer
        // turning null is how the tests see that it has gone.
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        // The focus and key checks below need the window to be the active one.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(w->windowTitle(), QStringLiteral("Compose Message"));
        QCOMPARE(w->size(), QSize(607, 499));
        for (const char* name : {"edtTo", "edtCC", "edtSubject", "edtAttach1"})
            QVERIFY2(Find<QLineEdit>(*w, name)->text().isEmpty(), name);
        QVERIFY(Find<QPlainTextEdit>(*w, "Memo1")->toPlainText().isEmpty());
        QVERIFY(Find<QCheckBox>(*w, "cbCloseOnFinish")->isChecked());
        QCOMPARE(Find<QProgressBar>(*w, "ProgressBar1")->value(), 0);
        QVERIFY(Find<QLabel>(*w, "Label4")->text().isEmpty());
        QVERIFY(w->AttachmentPath().empty());

        // Screen readers name each field after its label; Tab walks the window top to bottom.
        const std::pair<const char*, const char*> names[] = {{"edtTo", "To"},
                                                             {"edtCC", "CC:"},
                                                             {"edtSubject", "Subject"},
                                                             {"edtAttach1", "Attachment"},
                                                             {"Memo1", "Message"}};
        // Asks the accessibility interface, as a screen reader would, and not the labels on the
        // screen.
        for (const auto& [name, accessible] : names)
            QCOMPARE(QAccessible::queryAccessibleInterface(Find<QWidget>(*w, name))->text(QAccessible::Name),
                     QString::fromLatin1(accessible));
        QStringList order;
        QWidget* at = Find<QWidget>(*w, "edtTo");
        // Eleven stops for the eleven names expected below. The focus chain is a ring, so the walk
        // never runs into a null pointer.
        for (int i = 0; i < 11; ++i, at = at->nextInFocusChain()) {
            // The chain also holds widgets that take no focus, such as labels, which have to be
            // skipped before a name is noted.
            while (at->focusPolicy() == Qt::NoFocus || !at->isVisible()) // Tab passes hidden ones by
                at = at->nextInFocusChain();
            order << at->objectName();
        }
        QCOMPARE(order,
                 (QStringList{QStringLiteral("edtTo"), QStringLiteral("edtCC"), QStringLiteral("btnBcc"),
                              QStringLiteral("edtSubject"), QStringLiteral("edtAttach1"), QStringLiteral("Button1"),
                              QStringLiteral("cbPackZip"), QStringLiteral("Memo1"), QStringLiteral("cbCloseOnFinish"),
                              QStringLiteral("btnSend"), QStringLiteral("btnCancel")}));

        // Esc from inside the body, which would otherwise keep the key.
        Find<QPlainTextEdit>(*w, "Memo1")->setFocus();
        QTest::keyClick(Find<QPlainTextEdit>(*w, "Memo1"), Qt::Key_Escape);
        // Polled, because the deletion may wait for the event loop.
        QTRY_VERIFY(w.isNull());
    }

    void picksAddToOneArchiveNamedAfterTheFirst()
    {
        // The folder is common to all compose windows, so archives from before would spoil the
        // checks on which files exist. With the error code, a failed removal does not throw.
        const fs::path folder = tarnbox::core::AttachmentFolder();
        std::error_code ec;
        fs::remove_all(folder, ec); // a missing folder is made
        EngineBridge bridge(Config());
        TfmSendMsg w(bridge);
        w.show();
        auto* field = Find<QLineEdit>(w, "edtAttach1");
        auto* note = Find<QLabel>(w, "lblPackNote");
        using Entries = std::vector<std::pair<std::string, std::string>>;

        const fs::path first = File("docs", "plan.doc", "first plan");
        Attach(w, first);
        // The archive takes the first file's full name plus .png: plan.doc gives plan.doc.png,
        // though its content is a ZIP. No plan.doc.zip may be left beside it.
        QCOMPARE(w.AttachmentPath(), folder / "plan.doc.png");
        QCOMPARE(field->text(), QString::fromStdString(first.string()));
        QCOMPARE(ZipEntriesOfFile(folder / "plan.doc.png"), (Entries{{"plan.doc", "first plan"}}));
        QVERIFY(!fs::exists(folder / "plan.doc.zip"));
        QCOMPARE(note->text(), QStringLiteral("They will arrive as plan.doc.png, a ZIP archive."));

        // The same name from another folder joins it under a name of its own; the same file twice does not.
        const fs::path second = File("other", "plan.doc", "second plan");
        // Files are told apart by path, not by name: other/plan.doc is new and becomes "plan
        // (2).doc" in the archive, while docs/plan.doc is already there and adds nothing. Three
        // picks give two entries.
        Attach(w, second);
        Attach(w, first);
        QCOMPARE(ZipEntriesOfFile(w.AttachmentPath()),
                 (Entries{{"plan.doc", "first plan"}, {"plan (2).doc", "second plan"}}));
        // With a single file the field shows its full path; with several it shows their bare
        // names, as they are on disk and not as renamed in the archive.
        QCOMPARE(field->text(), QStringLiteral("plan.doc, plan.doc"));
        auto* list = Find<QTreeWidget>(w, "lstAttachments");
        QCOMPARE(list->topLevelItemCount(), 2);
        // "first plan" is 10 bytes long. The expected text is formatted by the same locale, so the
        // check does not depend on the machine's language.
        QCOMPARE(list->topLevelItem(0)->text(1), QLocale().formattedDataSize(10));

        // Cancel changes nothing.
        Attach(w, {});
        QCOMPARE(list->topLevelItemCount(), 2);

        // Removing the first names the archive after the one left, and the earlier archive goes.
        FileDialog::setNextFileName(QString::fromStdString(File("docs", "notes.txt", "notes").string()));
        QTest::mouseClick(Find<QPushButton>(w, "Button1"), Qt::LeftButton);
        // Three files are listed now. Both clicks aim at row 0, and its button is looked up afresh
        // for the second, since the first removal moves the other plan.doc up into that row. Only
        // notes.txt is left.
        QTest::mouseClick(list->itemWidget(list->topLevelItem(0), 2), Qt::LeftButton);
        QTest::mouseClick(list->itemWidget(list->topLevelItem(0), 2), Qt::LeftButton);
        QCOMPARE(w.AttachmentPath(), folder / "notes.txt.png");
        QCOMPARE(ZipEntriesOfFile(w.AttachmentPath()), (Entries{{"notes.txt", "notes"}}));
        QVERIFY(!fs::exists(folder / "plan.doc.png"));

        // Unpacked, nothing is archived and the note says so; the choice is the next window's too.
        Find<QCheckBox>(w, "cbPackZip")->click();
        // Turning packing off drops the archive from the disk as well as from the window; an empty
        // AttachmentPath means there is no archive.
        QVERIFY(w.AttachmentPath().empty());
        QVERIFY(!fs::exists(folder / "notes.txt.png"));
        QCOMPARE(note->text(), QStringLiteral("Each file will arrive as it is, with its own name."));
        {
            // The second window is built while the first is still open, so the choice must be
            // passed on when the box is clicked, not when a window closes.
            TfmSendMsg next(bridge);
            QVERIFY(!Find<QCheckBox>(next, "cbPackZip")->isChecked());
        }
        // The archive is made again from the files still listed. The click also puts the
        // remembered choice back to packed, as the test found it.
        Find<QCheckBox>(w, "cbPackZip")->click();
        QCOMPARE(w.AttachmentPath(), folder / "notes.txt.png");
    }

    void failedPackSaysWhyAndKeepsTheEarlierAttachment()
    {
        EngineBridge bridge(Config());
        TfmSendMsg w(bridge);
        w.show();
        const fs::path kept = File("docs", "kept.txt", "kept");
        Attach(w, kept);
        // The archive's path from before the failures; each failed pick must leave both this path
        // and the archive's content alone.
        const fs::path packed = w.AttachmentPath();
        QVERIFY(fs::exists(packed));

        // Three ways to fail: a file that does not exist, a folder in place of a file, and a file
        // without read permission.
        std::vector<fs::path> cases = {*files / "docs" / "missing.doc", *files / "docs"};
        // It has the same name as the attachment already there, so a failed pack that still
        // touched the archive would show as a second entry or as changed content.
        const fs::path unreadable = File("locked", "kept.txt", "secret");
        fs::permissions(unreadable, fs::perms::none);
        if (::geteuid() != 0) // root reads it all the same
            cases.push_back(unreadable);
        for (const fs::path& bad : cases) {
            Attach(w, bad);
            QMessageBox* box = OutcomeBox();
            QVERIFY2(box != nullptr, bad.c_str());
            QCOMPARE(box->windowTitle(), QStringLiteral("Attachment"));
            QVERIFY2(box->text().contains(QString::fromStdString(bad.string())), qPrintable(box->text()));
            // Closed before the next case, so that OutcomeBox() cannot return this box for the
            // next failure.
            box->close();
            // The window's path, the field and the archive itself are checked one by one, since
            // each could have been changed before the error was noticed.
            QCOMPARE(w.AttachmentPath(), packed);
            QCOMPARE(Find<QLineEdit>(w, "edtAttach1")->text(), QString::fromStdString(kept.string()));
            QCOMPARE(ZipEntriesOfFile(packed),
                     (std::vector<std::pair<std::string, std::string>>{{"kept.txt", "kept"}}));
        }
        fs::permissions(unreadable, fs::perms::owner_all);

        // One bad file in a batch adds none of it, not even the good ones before it.
        const fs::path good = File("docs", "good.txt", "good");
        // cases.front() is missing.doc, placed last on purpose: good.txt can be read, and has to
        // be given up again when the file after it fails.
        QVERIFY(!w.AddFiles({QString::fromStdString(good.string()), QString::fromStdString(cases.front().string())}));
        QVERIFY(OutcomeBox() != nullptr);
        OutcomeBox()->close();
        QCOMPARE(w.files(), std::vector<fs::path>{kept});
    }

    void sendReachesTheOtherAccount_data()
    {
        QTest::addColumn<bool>("attach");
        QTest::addColumn<bool>("closeOnFinish");
        QTest::newRow("text only, closes") << false << true;
        QTest::newRow("with attachment, closes") << true << true;
        QTest::newRow("with attachment, stays open") << true << false;
    }

    void sendReachesTheOtherAccount()
    {
        QFETCH(bool, attach);
        QFETCH(bool, closeOnFinish);
        EngineBridge bridge(Config());
        SignIn(bridge);
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        // The row's name is part of the subject, so each row finds just its own message in the
        // store they share. The umlauts and Japanese characters also take the subject through the
        // encoding of mail headers.
        const QString subject = QStringLiteral("Grüße aus Köln, 東京 ") + QString::fromLatin1(QTest::currentDataTag());
        // The body mixes a dash, an umlaut and an emoji, which takes two UTF-16 units, with an
        // empty line, so that lost characters or joined lines would show.
        const QString body = QStringLiteral("Zeile eins — ü\nline two 😀\n\nthe end");
        Type(*w, {QString::fromStdString(ServiceProcess::otherAddress()), {}, subject, body});
        if (attach)
            Attach(*w, File("send", "plan.doc", "the plan, bytes \x01\x02"));
        // Taken before the send, because the window may be gone when the archive is looked for at
        // the end.
        const fs::path packed = w->AttachmentPath();
        if (!closeOnFinish)
            Find<QCheckBox>(*w, "cbCloseOnFinish")->setChecked(false);

        // A second Send while the first is under way is refused: one copy arrives.
        auto* send = Find<QPushButton>(*w, "btnSend");
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(w->sending());
        QVERIFY(!send->isEnabled());
        // Called directly, since the disabled button would swallow a click: Send() itself has to
        // refuse while a send is under way. That it did shows below, where exactly one message is
        // found.
        w->Send();

        QTRY_VERIFY_WITH_TIMEOUT(OutcomeBox() != nullptr, 15000);
        QCOMPARE(OutcomeBox()->text(), QStringLiteral("Send Mail Completed."));
        QCOMPARE(OutcomeBox()->windowTitle(), QStringLiteral("Completed"));
        CloseBoxes();
        if (closeOnFinish) {
            QTRY_VERIFY(w.isNull());
        } else {
            // With the box unchecked the window survives and is ready for another send, with the
            // bar left at 100. It does not delete itself then, so the test does.
            QVERIFY(w->isVisible());
            QVERIFY(send->isEnabled());
            QCOMPARE(Find<QProgressBar>(*w, "ProgressBar1")->value(), 100);
            QVERIFY(!Find<QLabel>(*w, "Label4")->text().isEmpty());
            delete w;
        }

        // Looks into the service's own store, so the check does not rest on what the client
        // believes it has sent.
        const StoredMail db(*service);
        const auto got = db.messages(ServiceProcess::kOtherUser, subject.toStdString(), false);
        QCOMPARE(got.size(), std::size_t(1));
        // Typed line ends of \n arrive as \r\n, the form mail uses; the empty line is kept, and no
        // line end is added after the last line.
        QCOMPARE(QString::fromStdString(got[0].body), QStringLiteral("Zeile eins — ü\r\nline two 😀\r\n\r\nthe end"));
        if (attach) {
            QCOMPARE(got[0].files.size(), std::size_t(1));
            QCOMPARE(got[0].files[0].first, std::string("plan.doc.png"));
            QCOMPARE(ZipEntriesOfBytes(got[0].files[0].second),
                     (std::vector<std::pair<std::string, std::string>>{{"plan.doc", "the plan, bytes \x01\x02"}}));
            QVERIFY(!fs::exists(packed)); // sent, so no longer kept
        } else {
            QVERIFY(got[0].files.empty());
        }
    }

    void failedSendKeepsTheWindowAndItsText_data()
    {
        // The cause picks the set-up and the repair in the test; the caption and the text are what
        // the box must then show.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        QTest::newRow("disconnected") << QStringLiteral("disconnected") << QStringLiteral("Connect Required")
                                      << QStringLiteral("Please connect to Gmail first.");
        // The expected text holds both the expiry and the failed second sign-in, so neither reason
        // may hide the other.
        QTest::newRow("expired session, no new sign-in")
            << QStringLiteral("expired") << QStringLiteral("Send Failed")
            << QStringLiteral("Session expired. Please Connect again. Signing in again failed: Login Failed.");
        QTest::newRow("refused: no recipient") << QStringLiteral("no recipient") << QStringLiteral("Send Failed")
                                               << QStringLiteral("Please specify at least one recipient.");
        QTest::newRow("server error") << QStringLiteral("http-500") << QStringLiteral("Send Failed")
                                      << QStringLiteral("HTTP 500");
        QTest::newRow("service gone") << QStringLiteral("gone") << QStringLiteral("Send Failed")
                                      << QStringLiteral(
                                             "Server Busy. Please try again later.\n\nThe mail service could "
                                             "not be reached.");
    }

    void failedSendKeepsTheWindowAndItsText()
    {
        QFETCH(QString, cause);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        EngineBridge bridge(Config());
        if (cause != QStringLiteral("disconnected"))
            SignIn(bridge);
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        const QString subject = QStringLiteral("Kept ") + cause + QStringLiteral(" ✓");
        const bool noRecipient = cause == QStringLiteral("no recipient");
        // Without a recipient both To and Cc stay empty, as one address in either would do. The
        // other causes put the same address in both fields, and still one copy per stored send is
        // expected at the end.
        const Typed typed{noRecipient ? QString() : QString::fromStdString(ServiceProcess::otherAddress()),
                          noRecipient ? QString() : QString::fromStdString(ServiceProcess::otherAddress()), subject,
                          QStringLiteral("Körper\nzwei")};
        Type(*w, typed);
        Attach(*w, File("kept", "kept.doc", "kept bytes"));
        // Ending the sessions is not enough: as the expected text shows, the client then signs in
        // again by itself, so that sign-in has to be refused too. Both are done after SignIn,
        // which would fail otherwise.
        if (cause == QStringLiteral("expired")) {
            service->endSessions();
            service->setFault("refuse-signin");
        }
        if (cause == QStringLiteral("http-500"))
            service->setFault("http-500", 1, 0, "/gmail");
        if (cause == QStringLiteral("gone"))
            service->stop();

        w->Send();
        QTRY_VERIFY_WITH_TIMEOUT(OutcomeBox() != nullptr, 15000);
        QCOMPARE(OutcomeBox()->windowTitle(), caption);
        QVERIFY2(OutcomeBox()->text().contains(text), qPrintable(OutcomeBox()->text()));
        // The box belongs to the compose window that failed, not to some other window.
        QCOMPARE(OutcomeBox()->parentWidget(), w.data());
        CloseBoxes();
        QVERIFY(!w.isNull() && w->isVisible());
        // The failure must end the sending state; otherwise the second Send() below would be
        // refused as a repeat.
        QVERIFY(!w->sending());
        QVERIFY(Find<QPushButton>(*w, "btnSend")->isEnabled());
        // Every field is compared with what was typed, including the empty recipients and the
        // body's line break.
        const Typed shown = Shown(*w);
        QCOMPARE(shown.to, typed.to);
        QCOMPARE(shown.cc, typed.cc);
        QCOMPARE(shown.subject, typed.subject);
        QCOMPARE(shown.body, typed.body);
        QVERIFY(Find<QLineEdit>(*w, "edtAttach1")->text().endsWith(QStringLiteral("kept.doc")));

        // Mended and sent again, the message goes out whole, attachment included.
        if (cause == QStringLiteral("no recipient"))
            Find<QLineEdit>(*w, "edtTo")->setText(QString::fromStdString(ServiceProcess::otherAddress()));
        // The stopped service is brought back before anything else below speaks to it.
        if (cause == QStringLiteral("gone"))
            service->restart();
        // Comes before the sign-in, which the refuse-signin fault would turn away.
        service->clearFaults();
        // Only these two causes need a sign-in by hand. After "gone" there is none, so the message
        // has to get through to the restarted service without the user signing in again.
        if (cause == QStringLiteral("disconnected") || cause == QStringLiteral("expired"))
            SignIn(bridge);
        w->Send();
        // The close box was left checked, so the window going away is the sign of success. The
        // outcome box outlives it and is read afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 15000);
        QCOMPARE(OutcomeBox()->text(), QStringLiteral("Send Mail Completed."));
        CloseBoxes();
        // A 500 that came after the service had stored the message: it may have been sent, and was.
        const auto got = StoredMail(*service).messages(ServiceProcess::kOtherUser, subject.toStdString(), false);
        QCOMPARE(got.size(), std::size_t(cause == QStringLiteral("http-500") ? 2 : 1));
        QCOMPARE(got.back().files.size(), std::size_t(1));
        QCOMPARE(ZipEntriesOfBytes(got.back().files[0].second),
                 (std::vector<std::pair<std::string, std::string>>{{"kept.doc", "kept bytes"}}));
    }

    // Two windows attach files of the same name; each message carries its own window's file, even
    // when a window packs again while the other's send waits in the engine's queue.
    void windowsWithSameNamedFilesEachSendTheirOwn()
    {
        EngineBridge bridge(Config());
        SignIn(bridge);
        QPointer<TfmSendMsg> first = new TfmSendMsg(bridge);
        QPointer<TfmSendMsg> second = new TfmSendMsg(bridge);
        const QString to = QString::fromStdString(ServiceProcess::otherAddress());
        Type(*first, {to, {}, QStringLiteral("Same name, first"), QStringLiteral("1")});
        Type(*second, {to, {}, QStringLiteral("Same name, second"), QStringLiteral("2")});
        // Both files are named report.pdf, so both windows pack to report.pdf.png in the common
        // folder.
        Attach(*first, File("first", "report.pdf", "first report"));
        Attach(*second, File("second", "report.pdf", "second report")); // packed over the first one's
        first->show();
        second->show();
        // By now the file at the common path holds "second report", packed later, yet this message
        // must arrive with "first report". The event loop has not run the send to its end when the
        // second window changes its file.
        first->Send();
        second->RemoveFile(0); // and another picked, while the first send is queued
        Attach(*second, File("third", "report.pdf", "third report"));
        // The archive was replaced after the first Send(), and this message has to carry "third
        // report", the file picked last.
        second->Send();
        // Both windows close themselves on success, so two null pointers mean that both sends are
        // through.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && second.isNull(), 15000);
        CloseBoxes();

        const StoredMail db(*service);
        const std::pair<const char*, const char*> expected[] = {{"Same name, first", "first report"},
                                                                {"Same name, second", "third report"}};
        for (const auto& [subject, content] : expected) {
            const auto got = db.messages(ServiceProcess::kOtherUser, subject, false);
            QCOMPARE(got.size(), std::size_t(1));
            QCOMPARE(got[0].files.size(), std::size_t(1));
            QCOMPARE(ZipEntriesOfBytes(got[0].files[0].second),
                     (std::vector<std::pair<std::string, std::string>>{{"report.pdf", content}}));
        }
        // Nothing is left behind in the attachment folder: no packed file, no send's own copy.
        for (const auto& entry : fs::directory_iterator(tarnbox::core::AttachmentFolder()))
            QVERIFY2(entry.path().filename().string().find("report.pdf") == std::string::npos &&
                         !entry.path().filename().string().starts_with(".send-"),
                     entry.path().c_str());
    }

    void closedWhileSendingComesBackOnFailure()
    {
        EngineBridge bridge(Config());
        SignIn(bridge);
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        Type(*w, {QString::fromStdString(ServiceProcess::otherAddress()),
                  {},
                  QStringLiteral("Closed early"),
                  QStringLiteral("body")});
        // The fault makes the send fail only after the window has been closed, which is the case
        // under test.
        service->setFault("http-500", 1, 0, "/gmail");
        w->Send();
        w->close(); // the send is under way until its answer comes back through the event loop
        // Closing in the middle of a send only hides the window: deleted, it would have no text to
        // bring back.
        QVERIFY(!w.isNull() && w->isHidden());
        // The null check comes first on every poll, because the other conditions reach through the
        // pointer.
        QTRY_VERIFY_WITH_TIMEOUT(!w.isNull() && w->isVisible() && OutcomeBox() != nullptr, 15000);
        QCOMPARE(Shown(*w).subject, QStringLiteral("Closed early"));
        CloseBoxes();
        // After the failure the window is open again and would stay so; the test deletes it before
        // the bridge it uses goes out of scope.
        delete w;
    }

    void replyJoinsTheThread()
    {
        // The friend writes first, so the thread tops the demo inbox.
        const QString subject = QStringLiteral("Picknick & \"Grillen\" am Sonntag? ✿"); // the list shows it escaped
        {
            // The friend signs in through a bridge of its own; the block ends it before the main
            // window connects as the demo account.
            EngineBridge other(Config(ServiceProcess::kOtherUser));
            SignIn(other);
            TfmSendMsg w(other);
            Type(w, {QString::fromStdString(ServiceProcess::demoAddress()), {}, subject, QStringLiteral("Kommst du?")});
            // This window is on the stack, so it must not close and delete itself when the send
            // succeeds.
            Find<QCheckBox>(w, "cbCloseOnFinish")->setChecked(false);
            w.Send();
            QTRY_VERIFY_WITH_TIMEOUT(OutcomeBox() != nullptr, 15000);
            QCOMPARE(OutcomeBox()->text(), QStringLiteral("Send Mail Completed."));
            CloseBoxes();
        }

        tarnbox::ui::TfmMain main(Config());
        main.Connect();
        auto* list = Find<QTreeView>(main, "ListMsg");
        // The list is filled through the event loop, so the search below has to wait for its first
        // rows.
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount() > 0, 10000);
        const auto* threads = static_cast<tarnbox::ui::ThreadListModel*>(list->model());
        int row = 0;
        // The list keeps its subjects escaped, with & as &amp; for instance, so each is decoded
        // before it is compared. Without a match the loop stops at rowCount(), and the check after
        // it fails before rowAt() is asked for a row that does not exist.
        while (row < threads->rowCount() &&
               tarnbox::ui::DecodeEntities(QString::fromStdString(threads->rowAt(row)->Subject)) != subject)
            ++row;
        QVERIFY(row < threads->rowCount());
        // A copy, so it stays valid when the list is loaded again after the reply.
        const std::string threadId = threads->rowAt(row)->ThreadId;

        // New Mail and the tray's New mail each open a window of their own.
        Find<QAction>(main, "NewMail1")->trigger();
        Find<QAction>(main, "Newmail2")->trigger();
        QCOMPARE(main.findChildren<TfmSendMsg*>().size(), 2);
        // Both windows go now, so that the reply is the only compose window found further down.
        qDeleteAll(main.findChildren<TfmSendMsg*>());

        list->setCurrentIndex(list->model()->index(row, 3));
        auto* conv = Find<QTreeView>(main, "ListConv");
        // Selecting the row loads the conversation through the event loop. The reply waits for it,
        // since the recipient and the thread come from the message replied to.
        QTRY_VERIFY_WITH_TIMEOUT(conv->model()->rowCount() > 0, 10000);
        Find<QAction>(main, "Reply1")->trigger();
        const auto windows = main.findChildren<TfmSendMsg*>();
        QCOMPARE(windows.size(), 1);
        QPointer<TfmSendMsg> reply = windows.first();
        QCOMPARE(Shown(*reply).to, QString::fromStdString(ServiceProcess::otherAddress()));
        // The subject is back in its plain form, with & and quotes as typed, not as the list
        // escapes them.
        QCOMPARE(Shown(*reply).subject, QStringLiteral("Re: ") + subject);
        // Replaces whatever body the reply window opened with.
        Find<QPlainTextEdit>(*reply, "Memo1")->setPlainText(QStringLiteral("Ja, gern."));
        reply->Send();
        QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), 15000);
        CloseBoxes();

        const StoredMail db(*service);
        const std::string replySubject = "Re: " + subject.toStdString();
        // In these calls true goes with a message the account sent itself and false with one it
        // received: here the demo account's own copy of the reply, below the friend's received
        // copy.
        const auto mine = db.messages(ServiceProcess::kDemoUser, replySubject, true);
        QCOMPARE(mine.size(), std::size_t(1));
        QCOMPARE(mine[0].threadId, threadId); // in the thread replied to, not a new one
        // The reply also names the message it answers, which mail programs use to join a thread.
        QVERIFY(!mine[0].inReplyTo.empty());
        // The friend's copy joins the friend's own thread of the first message.
        const auto theirs = db.messages(ServiceProcess::kOtherUser, replySubject, false);
        QCOMPARE(theirs.size(), std::size_t(1));
        const auto original = db.messages(ServiceProcess::kOtherUser, subject.toStdString(), true);
        QCOMPARE(original.size(), std::size_t(1));
        // Thread ids are compared within one account at a time: the demo account's copy with the
        // demo's thread, the friend's copy with the friend's.
        QCOMPARE(theirs[0].threadId, original[0].threadId);
    }

    void replySubjectGetsOneRe_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("Lunch") << QStringLiteral("Re: Lunch");
        QTest::newRow("already a reply") << QStringLiteral("Re: Lunch") << QStringLiteral("Re: Lunch");
        // The prefix is recognised in either case but kept as it was written, so RE: does not turn
        // into Re:.
        QTest::newRow("upper case") << QStringLiteral("RE: Lunch") << QStringLiteral("RE: Lunch");
        // An empty subject still gets the prefix, with its trailing space.
        QTest::newRow("empty") << QString() << QStringLiteral("Re: ");
        // The first two letters alone are no prefix; without the colon the word counts as an
        // ordinary subject.
        QTest::newRow("Re inside a word") << QStringLiteral("Rebooking") << QStringLiteral("Re: Rebooking");
    }

    void replySubjectGetsOneRe()
    {
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        // A static function, so these cases need neither a window nor a signed-in bridge.
        QCOMPARE(TfmSendMsg::ReplySubject(subject), expected);
    }
};

QTEST_MAIN(TestCompose)
#include "test_compose.moc"
