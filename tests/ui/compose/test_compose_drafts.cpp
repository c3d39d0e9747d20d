// Compose windows keep what is typed on this computer: a draft survives the program being killed
// and comes back at the next start, a confirmed send removes it, and closing a window with
// something typed asks first. Run with --type-drafts FOLDER N, the executable is the program that
// gets killed: it types N messages and waits.
#include "tests/support/Files.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/Settled.h"
#include "tests/ui/StoredMail.h"
#include "ui/common/FileDialog.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/EngineBridge.h"
#include "ui/main/tbMain.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>
#include <sys/stat.h>

#include <QScopeGuard>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using tarnbox::testing::Find;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::Draft;
using tarnbox::ui::EngineBridge;
using tarnbox::ui::MessageBox;
using tarnbox::ui::TfmSendMsg;

namespace {

// What the killed program types: non-ASCII text, line breaks, blank lines, a tab, trailing blanks.
Draft Typed(int n)
{
    Draft d;
    d.to = QStringLiteral("friend@mail.localhost, jürgen@example.org");
    d.cc = n % 2 ? QStringLiteral("cc%1@example.org").arg(n) : QString();
    d.bcc = n % 2 ? QString() : QStringLiteral("hidden%1@example.org").arg(n);
    d.subject = QStringLiteral("Entwurf %1 — Grüße ✿").arg(n);
    d.body = QStringLiteral("Zeile eins — ü\nline two 😀\n\n\tindented  \n\n");
    return d;
}

// Sets the fields without key events. The tests still expect a draft afterwards, so the window has
// to notice changes of the text itself and not just keystrokes.
void Type(TfmSendMsg& w, const Draft& d)
{
    Find<QLineEdit>(w, "edtTo")->setText(d.to);
    Find<QLineEdit>(w, "edtCC")->setText(d.cc);
    Find<QLineEdit>(w, "edtBcc")->setText(d.bcc);
    Find<QLineEdit>(w, "edtSubject")->setText(d.subject);
    Find<QPlainTextEdit>(w, "Memo1")->setPlainText(d.body);
}

// The counterpart of Type(), reading the same fields back. The attachment is the text shown in its
// field, not a path; the files themselves are checked through files().
Draft Shown(TfmSendMsg& w)
{
    Draft d;
    d.to = Find<QLineEdit>(w, "edtTo")->text();
    d.cc = Find<QLineEdit>(w, "edtCC")->text();
    d.bcc = Find<QLineEdit>(w, "edtBcc")->text();
    d.subject = Find<QLineEdit>(w, "edtSubject")->text();
    d.body = Find<QPlainTextEdit>(w, "Memo1")->toPlainText();
    d.attachment = Find<QLineEdit>(w, "edtAttach1")->text();
    return d;
}

// The killed program: N compose windows, typed into, the last with the files (one a line); then it waits.
int TypeDrafts(int argc, char** argv)
{
    // Has its own QApplication, which is why main() must branch here before it creates one. The
    // drafts folder follows from XDG_DATA_HOME, which typeAndKill() puts in the environment.
    QApplication app(argc, argv);
    const QString attachment = QString::fromLocal8Bit(argv[3]);
    EngineBridge bridge{tarnbox::engine::EngineConfig{}};
    const int count = std::atoi(argv[4]);
    for (int n = 1; n <= count; ++n) {
        auto* w = new TfmSendMsg(bridge);
        w->show();
        Type(*w, Typed(n));
        if (n == count) {
            // The answer for the file dialog is set before the click that asks for it. Only the
            // last window gets files, so the other draft also tests having none.
            tarnbox::ui::FileDialog::setNextFileName(attachment);
            Find<QPushButton>(*w, "Button1")->click();
        }
    }
    // The drafts are written from this event loop, some time after the typing. It runs until the
    // process is killed.
    return QApplication::exec();
}

// Returns the permission bits without the file type. A path that cannot be read gives 0, which
// equals neither 0700 nor 0600, so a missing file fails the comparison.
mode_t Mode(const fs::path& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Answers the question box that is about to be shown (it runs modal) with a key, after noting what
// it offered.
struct BoxLook
{
    QString text, defaultButton;
    QStringList buttons;
};
// Call this before the action that opens the box. That action blocks in the box's own event loop,
// and the timer queued here fires inside it. The pointer is used only then, so look has to live
// until the box is answered.
void AnswerNextBox(BoxLook* look, Qt::Key key)
{
    QTimer::singleShot(0, [look, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // Another event loop may run the timer before the box is up, so it queues itself again
            // until a message box is the active modal widget.
            AnswerNextBox(look, key); // not up yet
            return;
        }
        // Everything is read before the key is sent, since the key closes the box.
        look->text = box->text();
        look->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton* b : box->buttons())
            look->buttons << b->text();
        QTest::keyClick(box, key);
    });
}

} // namespace

class TestComposeDrafts : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::unique_ptr<tarnbox::testing::TempFolder> data;

    // Has to match the folder the application derives from XDG_DATA_HOME: clearDrafts() empties
    // this path, and the tests count what drafts::List() finds.
    fs::path draftsFolder() const { return *data / "tarnbox" / "drafts"; }

    void clearDrafts()
    {
        std::error_code ignored;
        // The overload with an error code does not throw; on the first run there is no folder yet.
        fs::remove_all(draftsFolder(), ignored);
    }

    // Runs this executable as the program that gets killed, waits until its drafts are written
    // and kills it with SIGKILL.
    void typeAndKill(int count, const QString& attachment)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Child and parent share this data folder, so the parent's drafts::List() can watch the
        // child's drafts appear.
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data->path().string()));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--type-drafts"), QStringLiteral("-"), attachment, QString::number(count)});
        QVERIFY(child.waitForStarted());
        // Waits for the number of drafts, which works because init() has emptied the folder before
        // the test.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(tarnbox::ui::drafts::List().size()), count, 15000);
        // SIGKILL cannot be caught, so no closing or saving code runs in the child. What is found
        // afterwards had already been written.
        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
        QVERIFY(child.waitForFinished());
        // Shows that the signal ended the child and that it had not already left by itself with an
        // exit code.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<ServiceProcess>();
        data = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-drafts");
        ::setenv("XDG_DATA_HOME", data->path().c_str(), 1);
    }
    void init()
    {
        // Many tests compare the number of drafts with an exact value, so each test and each data
        // row starts from none.
        clearDrafts();
        // Takes back an answer that an earlier test prepared and did not use up; it would
        // otherwise answer the first question of this one.
        MessageBox::setNextAnswer(QMessageBox::NoButton);
    }
    void cleanupTestCase() { service.reset(); }

    void aKilledProgramsMessagesComeBackCharacterForCharacter()
    {
        // Three files, two of one name, one of them not text: each kept beside the draft.
        std::string picture(3000, '\0');
        // Steps of 13 wrap around in a byte and, 13 being odd, pass through all 256 values within
        // the 3000 bytes. Zero bytes and line ends are among them, so a copy made as text would
        // show.
        for (std::size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<char>(i * 13 + 1);
        // Two files share a name and differ in folder and content, so mixing them up or
        // overwriting one with the other is noticed.
        const std::vector<std::pair<fs::path, std::string>> attached = {{*data / "a" / "plan ü.txt", "the plan"},
                                                                        {*data / "b" / "photo.png", picture},
                                                                        {*data / "c" / "plan ü.txt", "plan two"}};
        QStringList names;
        for (const auto& [path, content] : attached) {
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << content;
            names << QString::fromStdString(path.string());
        }
        // One path a line, the form in which the child hands them to its file dialog.
        typeAndKill(2, names.join(QLatin1Char('\n')));
        // The files picked are gone now: the draft needs none of them.
        for (const auto& [path, content] : attached)
            fs::remove(path);
        // Folder and files are open to their owner alone, since they hold unsent mail.
        QCOMPARE(Mode(draftsFolder()), mode_t(0700));
        for (const fs::path& file : tarnbox::ui::drafts::List())
            QCOMPARE(Mode(file), mode_t(0600));

        // Created after the kill: the main window looks for kept drafts when it starts.
        tarnbox::ui::TfmMain main(Config());
        QCOMPARE(main.findChild<QLabel*>(QStringLiteral("StatusText"))->text(),
                 QStringLiteral("2 unsent messages kept"));
        auto* unsent = Find<QAction>(main, "UnsentMessages1");
        QVERIFY(unsent->isVisible());
        QCOMPARE(unsent->text(), QStringLiteral("Unsent Messages (2)"));
        unsent->trigger();
        const auto windows = main.findChildren<TfmSendMsg*>();
        QCOMPARE(windows.size(), 2);
        // With both drafts open in windows there is nothing left to offer, so the action
        // disappears.
        QVERIFY(!unsent->isVisible());
        QList<Draft> shown;
        for (TfmSendMsg* w : windows) {
            QVERIFY(w->isVisible());
            shown << Shown(*w);
        }
        // The order in which the windows are found need not be the order of typing. Sorting by
        // subject puts "Entwurf 1" at index 0, which the loop below relies on with n - 1.
        std::sort(shown.begin(), shown.end(), [](const Draft& a, const Draft& b) { return a.subject < b.subject; });
        for (int n = 1; n <= 2; ++n) {
            Draft expected = Typed(n);
            // The field lists the names as they were picked, the double one included; only the
            // entries in the zip are renamed.
            if (n == 2)
                expected.attachment = QStringLiteral("plan ü.txt, photo.png, plan ü.txt");
            QCOMPARE(shown[n - 1].to, expected.to);
            QCOMPARE(shown[n - 1].cc, expected.cc);
            QCOMPARE(shown[n - 1].bcc, expected.bcc);
            QCOMPARE(shown[n - 1].subject, expected.subject);
            QCOMPARE(shown[n - 1].body, expected.body);
            QCOMPARE(shown[n - 1].attachment, expected.attachment);
        }
        // The files are packed again from the draft's own copies, ready to go, every byte as it was.
        for (TfmSendMsg* w : windows) {
            if (Shown(*w).attachment.isEmpty())
                continue;
            QCOMPARE(w->files().size(), std::size_t(3));
            for (std::size_t i = 0; i < 3; ++i)
                QCOMPARE(tarnbox::testing::ReadFileBytes(w->files()[i]), attached[i].second);
            // Two entries of one name would collide on unpacking, so the second becomes "plan ü
            // (2).txt". The files on disk keep their names.
            QCOMPARE(tarnbox::testing::ZipEntriesOfFile(w->AttachmentPath()),
                     (std::vector<std::pair<std::string, std::string>>{
                         {"plan ü.txt", "the plan"}, {"photo.png", picture}, {"plan ü (2).txt", "plan two"}}));
            // Without its first file the draft keeps the other two, under their new places.
            w->RemoveFile(0);
            // Writes the draft at once instead of waiting for the pause after a change, so it can
            // be loaded just below.
            w->keepDraft();
            QCOMPARE(w->files().size(), std::size_t(2));
            for (std::size_t i = 0; i < 2; ++i)
                QCOMPARE(tarnbox::testing::ReadFileBytes(w->files()[i]), attached[i + 1].second);
            const auto kept = tarnbox::ui::drafts::Load(w->draftFile());
            QVERIFY(kept);
            // Each file has a folder numbered by its place, which lets two files of one name stand
            // side by side. With the first removed, the photo moves from second to first and lies
            // in p0, the remaining plan in p1.
            QCOMPARE(kept->files, (QStringList{QStringLiteral("p0/photo.png"), QStringLiteral("p1/plan ü.txt")}));
        }
        // Deletes the windows without closing them, so no question is asked; the drafts must still
        // be there afterwards.
        qDeleteAll(windows); // still typed in: kept again, not lost
        QCOMPARE(tarnbox::ui::drafts::List().size(), std::size_t(2));
    }

    void oneKeptMessageIsCountedInTheSingular()
    {
        {
            // The inner block ends the composing window and its bridge before the main window is
            // created, as if the program had been left and started again.
            EngineBridge bridge(Config());
            TfmSendMsg w(bridge);
            Type(w, Typed(1));
            w.keepDraft();
        }
        tarnbox::ui::TfmMain main(Config());
        QCOMPARE(main.findChild<QLabel*>(QStringLiteral("StatusText"))->text(),
                 QStringLiteral("1 unsent message kept"));
        QCOMPARE(Find<QAction>(main, "UnsentMessages1")->text(), QStringLiteral("Unsent Messages (1)"));
        clearDrafts();
        // A second main window is needed, because the first had already counted its draft when it
        // was created.
        tarnbox::ui::TfmMain none(Config());
        QVERIFY(!Find<QAction>(none, "UnsentMessages1")->isVisible());
    }

    void aConfirmedSendRemovesTheDraftAFailedOneKeepsIt()
    {
        EngineBridge bridge(Config());
        bridge.engine().signIn();
        QTRY_VERIFY_WITH_TIMEOUT(bridge.engine().session().connected, 10000);
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        Draft d = Typed(3);
        // The friend address from Typed() is replaced by one the service has a mailbox for, so
        // that the send can succeed.
        d.to = QString::fromStdString(ServiceProcess::otherAddress());
        Type(*w, d);
        // Written a moment after the typing, without anything else happening.
        QTRY_COMPARE_WITH_TIMEOUT(tarnbox::ui::drafts::List().size(), std::size_t(1), 5000);
        // Noted now, because the window is gone by the time the file is checked for the last time.
        const fs::path file = w->draftFile();
        QCOMPARE(tarnbox::ui::drafts::Load(file)->subject, d.subject);

        // Makes the service answer the first send with an error. The second send must get through,
        // so the fault has to be used up by then.
        service->setFault("http-500", 1, 0, "/gmail");
        w->Send();
        QTRY_VERIFY_WITH_TIMEOUT(!w->sending(), 15000);
        // The failed send leaves both the window and its draft, and the same window is sent again
        // below without typing anything anew.
        QVERIFY(fs::exists(file));
        for (QWidget* box : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(box))
                box->close();

        // Unlike the failed send, this one ends with the window deleting itself, and only then
        // must the draft be gone.
        w->Send();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 15000); // confirmed: the window closes
        QVERIFY(!fs::exists(file));
        QVERIFY(tarnbox::ui::drafts::List().empty());
        for (QWidget* box : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(box))
                box->close();
    }

    void closingATypedWindowAsksFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("kept");
        // Three ways to close times three answers make nine rows. After Cancel a draft is expected
        // as well: the window stays open, and its text is written by the usual delay.
        for (const char* how : {"Esc", "Cancel button", "close box"}) {
            QTest::addRow("%s, Discard", how) << how << int(QMessageBox::Discard) << true << false;
            QTest::addRow("%s, Keep as draft", how) << how << int(QMessageBox::Save) << true << true;
            QTest::addRow("%s, Cancel", how) << how << int(QMessageBox::Cancel) << false << true;
        }
    }
    void closingATypedWindowAsksFirst()
    {
        QFETCH(QString, how);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, kept);
        EngineBridge bridge(Config());
        // Closing may delete the window, depending on the answer, so it is held by a pointer that
        // turns null by itself.
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        Find<QPlainTextEdit>(*w, "Memo1")->setPlainText(QStringLiteral("Nicht verlieren"));
        // Escape is sent to the text editor, so the row also shows that the editor does not
        // swallow the key.
        Find<QPlainTextEdit>(*w, "Memo1")->setFocus();
        // The counter is compared before and after, because earlier rows have raised it. Exactly
        // one more means that the Cancel button, for one, does not ask once for the click and
        // again for the close.
        const int asked = MessageBox::answeredCount();
        MessageBox::setNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
        if (how == QStringLiteral("Esc"))
            QTest::keyClick(Find<QPlainTextEdit>(*w, "Memo1"), Qt::Key_Escape);
        else if (how == QStringLiteral("Cancel button"))
            Find<QPushButton>(*w, "btnCancel")->click();
        else
            w->close();
        QCOMPARE(MessageBox::answeredCount(), asked + 1);
        QCOMPARE(MessageBox::lastText(), QStringLiteral("Discard this message?"));
        QVERIFY(tarnbox::testing::CaughtUp()); // a close the answer queued has run
        // The null test comes first: once the window has deleted itself, isVisible() must not be
        // called on it.
        QTRY_COMPARE(w.isNull() || !w->isVisible(), closes);
        // Kept: at once on closing, or a moment after the typing when the window stays.
        QTRY_COMPARE_WITH_TIMEOUT(tarnbox::ui::drafts::List().size(), std::size_t(kept ? 1 : 0), 5000);
        if (kept) {
            const auto draft = tarnbox::ui::drafts::Load(tarnbox::ui::drafts::List().front());
            QCOMPARE(draft->body, QStringLiteral("Nicht verlieren"));
        }
        // Does nothing if the window is already gone. After Cancel it still exists and has to be
        // removed here; a draft it leaves behind is cleared by init().
        delete w;
    }

    void theQuestionOffersKeepAsDraftAndEscAnswersCancel()
    {
        EngineBridge bridge(Config());
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        Find<QLineEdit>(*w, "edtSubject")->setText(QStringLiteral("Halb fertig"));
        // A local is enough here: close() returns only when the question has been answered, so
        // look is filled in and no longer needed by then.
        BoxLook look;
        AnswerNextBox(&look, Qt::Key_Escape);
        w->close();
        QCOMPARE(look.text, QStringLiteral("Discard this message?"));
        QCOMPARE(look.defaultButton, QStringLiteral("Keep as draft"));
        // The order of buttons in a message box depends on the platform's style, so the names are
        // sorted before they are compared.
        look.buttons.sort();
        QCOMPARE(look.buttons,
                 (QStringList{QStringLiteral("Cancel"), QStringLiteral("Discard"), QStringLiteral("Keep as draft")}));
        QVERIFY(!w.isNull() && w->isVisible()); // Esc on the question is Cancel
        QCOMPARE(Find<QLineEdit>(*w, "edtSubject")->text(), QStringLiteral("Halb fertig"));
        // Ends the test without a draft: the window still holds typed text and would ask again.
        MessageBox::setNextAnswer(QMessageBox::Discard);
        w->close();
        QTRY_VERIFY(w.isNull());
    }

    void untouchedWindowsCloseAtOnce()
    {
        EngineBridge bridge(Config());
        const int asked = MessageBox::answeredCount();
        MessageBox::setNextAnswer(QMessageBox::Cancel); // would keep the window open if asked
        QPointer<TfmSendMsg> fresh = new TfmSendMsg(bridge);
        fresh->show();
        fresh->close();
        QPointer<TfmSendMsg> reply = new TfmSendMsg(bridge);
        reply->PrepareReply({.to = QStringLiteral("friend@mail.localhost"),
                             .subject = QStringLiteral("Lunch"),
                             .threadId = "t1",
                             .messageId = "m1",
                             .cc = {},
                             .quote = {}});
        reply->show();
        // Past the moment a draft would be written: the pause after typing, shortened.
        auto* pause = Find<QTimer>(*reply, "DraftTimer");
        // If the timer is not running, no draft is due and there is nothing to wait for. If it is,
        // the spy is set up first and the interval cut to 10 ms, so the test need not sit out the
        // full delay.
        if (pause->isActive()) {
            QSignalSpy written(pause, &QTimer::timeout);
            pause->setInterval(10); // restarts it
            QVERIFY(written.wait(5000));
        }
        QVERIFY(tarnbox::ui::drafts::List().empty()); // a reply's own fields are not the user's
        reply->close();
        QTRY_VERIFY(fresh.isNull() && reply.isNull());
        // No question was counted for either window, neither for the empty one nor for the reply
        // with its fields filled by PrepareReply().
        QCOMPARE(MessageBox::answeredCount(), asked);
        // The prepared Cancel was not used, so it is withdrawn before it can answer somebody
        // else's question.
        MessageBox::setNextAnswer(QMessageBox::NoButton);
    }

    // Steady typing, a character every few milliseconds, is kept within the delay after the first one.
    void steadyTypingIsKeptWithinTheDelay()
    {
        EngineBridge bridge(Config());
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        // The typist below adds a character every 5 ms, far below this delay. A timer restarted by
        // each character would not run out, and no draft would appear within the 15 seconds.
        w->setDraftDelay(std::chrono::milliseconds(1000));
        w->show();
        auto* memo = Find<QPlainTextEdit>(*w, "Memo1");
        QTimer typist;
        typist.setInterval(5);
        connect(&typist, &QTimer::timeout, memo, [memo] { memo->insertPlainText(QStringLiteral("a")); });
        typist.start();
        QTRY_COMPARE_WITH_TIMEOUT(tarnbox::ui::drafts::List().size(), std::size_t(1), 15000);
        // Still typing when the draft appeared, so it was not a pause that let it be written.
        QVERIFY(typist.isActive());
        typist.stop();
        // How many characters got in depends on timing, so only the beginning is checked.
        QVERIFY(tarnbox::ui::drafts::Load(tarnbox::ui::drafts::List().front())->body.startsWith(QStringLiteral("a")));
        MessageBox::setNextAnswer(QMessageBox::Discard);
        w->close();
        QTRY_VERIFY(w.isNull());
    }

    void leavingTheWindowKeepsWhatIsTyped()
    {
        EngineBridge bridge(Config());
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->setDraftDelay(std::chrono::hours(1)); // only the focus loss can write it
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        Find<QLineEdit>(*w, "edtSubject")->setText(QStringLiteral("Gleich zurück"));
        // Nothing is written yet, so the draft found below can only come from the change of
        // window.
        QVERIFY(tarnbox::ui::drafts::List().empty());
        // A second window to take the activation away; the compose window stays open behind it.
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        QTRY_COMPARE(tarnbox::ui::drafts::List().size(), std::size_t(1));
        QCOMPARE(tarnbox::ui::drafts::Load(tarnbox::ui::drafts::List().front())->subject,
                 QStringLiteral("Gleich zurück"));
        MessageBox::setNextAnswer(QMessageBox::Discard);
        w->close();
        QTRY_VERIFY(w.isNull());
    }

    // "Keep as draft" when the draft cannot be written: the window stays, with the message, and says why.
    void keepAsDraftOnAFullDiskKeepsTheWindowOpen_data()
    {
        QTest::addColumn<bool>("mounted");
        QTest::newRow("a full tmpfs") << true;
        QTest::newRow("writes failing with ENOSPC") << false;
    }
    void keepAsDraftOnAFullDiskKeepsTheWindowOpen()
    {
        QFETCH(bool, mounted);
        tarnbox::testing::TempFolder full("tarnbox-full");
        // Remembered for the guard below, which has to put the old value back.
        const std::string dataHome = data->path().string();
        if (mounted) {
            // Mounting needs privileges the test may not have. In that case the row is skipped,
            // with nothing changed yet that would have to be undone.
            if (::mount("tmpfs", full.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
                QSKIP(qPrintable(QStringLiteral("no tmpfs can be mounted here (%1); the other row fails the writes")
                                     .arg(QString::fromUtf8(std::strerror(errno)))));
            std::ofstream filler(full.path() / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            // Flushing after each 4096-byte block makes a full disk show at once, not later from
            // the buffer. The 64k are used up after about 16 blocks, and the failed write ends the
            // loop.
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
            }
            ::setenv("XDG_DATA_HOME", full.path().c_str(), 1);
        } else {
            // Gives the failure of a full disk without a mount: the same error code, and so the
            // same wording in the warning checked below.
            tarnbox::ui::drafts::FailSavesWith(ENOSPC);
        }
        // Runs on every way out, also when a check fails and returns early, so later tests get
        // their data folder back. Being declared after full, it unmounts before that folder is
        // removed; MNT_DETACH works even if something in it is still open.
        const auto restore = qScopeGuard([&] {
            tarnbox::ui::drafts::FailSavesWith(0);
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
            if (mounted)
                ::umount2(full.path().c_str(), MNT_DETACH);
        });
        {
            EngineBridge bridge(Config());
            QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
            w->show();
            Find<QPlainTextEdit>(*w, "Memo1")->setPlainText(QStringLiteral("Nicht verlieren"));
            // Two boxes come up one after the other. This answer is for the first, which is then
            // not shown; the warning after it has to be answered by key.
            MessageBox::setNextAnswer(QMessageBox::Save); // the question
            // Static, so that a timer still looking for the box after a failed check does not
            // write to a variable that is gone.
            static BoxLook look;                          // the warning after it, shown for real
            // The static keeps its content between the two rows, so the first row's text must not
            // pass for the second's.
            look = {};
            AnswerNextBox(&look, Qt::Key_Return);
            w->close();
            QCOMPARE(look.text, QStringLiteral("The message could not be kept on this computer: No space left on "
                                               "device. It stays open."));
            QVERIFY(!w.isNull() && w->isVisible());
            QCOMPARE(Find<QPlainTextEdit>(*w, "Memo1")->toPlainText(), QStringLiteral("Nicht verlieren"));
            QVERIFY(tarnbox::ui::drafts::List().empty());
            std::error_code ec;
            const fs::path folder = tarnbox::ui::drafts::Folder();
            // Either the folder was not created or it is empty. The error code overloads keep a
            // file system error from throwing here.
            QVERIFY(!fs::exists(folder, ec) || fs::is_empty(folder, ec)); // no half-written file either
            MessageBox::setNextAnswer(QMessageBox::Discard);
            w->close();
            QTRY_VERIFY(w.isNull());
        }
    }

    // A draft names the forwarded file kept with it only inside its own folder.
    void aCarriedNameNeverLeavesTheDraftsFolder()
    {
        // One path for the whole loop: each round saves over the draft of the one before.
        const fs::path file = tarnbox::ui::drafts::NewPath();
        Draft draft;
        draft.subject = QStringLiteral("Fwd: plan");
        // A name stays inside the draft's folder: one file name, or one folder of it and a name.
        const std::pair<const char*, bool> names[] = {
            {"../../.bashrc", false}, {"/etc/passwd", false}, {"..", false},      {"c0/..", false},
            {"a/../b", false},        {"p1\\..\\x", false},   {"plan.pdf", true}, {"c0/plan.pdf", true}};
        // Each name goes through a save and a load, and what comes back is compared. "c0/plan.pdf"
        // returns unchanged; "c0/.." is dropped because its last part leads back out, and
        // "p1\..\x" because of its backslashes.
        for (const auto& [name, kept] : names) {
            draft.carried = QStringList{QString::fromUtf8(name)};
            // Types run parallel to the carried names, one for each, so the lists are kept the
            // same length.
            draft.carriedTypes = QStringList{QStringLiteral("application/pdf")};
            draft.files = QStringList{QString::fromUtf8(name)};
            tarnbox::ui::drafts::Save(file, draft);
            const auto loaded = tarnbox::ui::drafts::Load(file);
            // A refused name is left out of the lists, but the draft itself still loads, so the
            // rest of the message is not lost with it.
            QVERIFY(loaded);
            QCOMPARE(loaded->carried, kept ? draft.carried : QStringList());
            QCOMPARE(loaded->files, kept ? draft.files : QStringList());
        }
        tarnbox::ui::drafts::Remove(file);
    }
};

// Written out instead of QTEST_MAIN, because the arguments have to be looked at before Qt Test
// reads them: it would not know --type-drafts.
int main(int argc, char** argv)
{
    // Five arguments with the program's own name: the switch, the folder, the files and the
    // number. Returning here keeps the QApplication below from being a second one in the process.
    if (argc == 5 && std::string(argv[1]) == "--type-drafts")
        return TypeDrafts(argc, argv);
    QApplication app(argc, argv);
    TestComposeDrafts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_compose_drafts.moc"
