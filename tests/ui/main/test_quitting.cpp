// Ending the program: Exit ends it whatever the main window's state, and a message still on its
// way is not lost without a word. Against a real tarnbox-service.
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ServiceSuite.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/tbMain.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using tarnbox::testing::Find;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::MessageBox;
using tarnbox::ui::TfmMain;
using tarnbox::ui::TfmSendMsg;

class TestQuitting : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::unique_ptr<tarnbox::testing::TempFolder> folder;

    std::unique_ptr<TfmMain> Window() { return WindowWithSettings(*folder / "setting.ini"); }

    // A connected main window whose compose window is sending to the other account, slowly.
    QPointer<TfmSendMsg> Sending(TfmMain& w, const QString& subject, const QString& body)
    {
        w.show();
        w.Connect();
        if (!QTest::qWaitFor([&w] { return w.connected(); }, 10000))
            return nullptr;
        QPointer<TfmSendMsg> compose = w.NewMail();
        Find<QLineEdit>(*compose, "edtTo")->setText(QString::fromStdString(ServiceProcess::otherAddress()));
        Find<QLineEdit>(*compose, "edtSubject")->setText(subject);
        Find<QPlainTextEdit>(*compose, "Memo1")->setPlainText(body);
        service->setFault("slow", 1, 4000, "/gmail");
        compose->Send();
        return compose;
    }

    // Runs the event loop as the program does, with `action` as its first step; the exit status,
    // or 2 when the program did not end within ten seconds.
    template <typename F> static int RunProgram(F action)
    {
        QTimer::singleShot(0, action);
        QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });
        return QCoreApplication::exec();
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<ServiceProcess>();
        folder = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-quitting");
        ::setenv("XDG_DATA_HOME", (*folder / "data").c_str(), 1);
    }
    void init()
    {
        service->clearFaults();
        MessageBox::setNextAnswer(QMessageBox::NoButton);
    }
    void cleanupTestCase() { service.reset(); }

    void exitEndsTheProgramInEveryWindowState_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("state");
        for (const char* item : {"Exit1", "Exit2"})
            for (const char* state : {"hidden in the tray", "minimised", "shown"})
                QTest::addRow("%s, %s", item, state) << item << state;
    }
    void exitEndsTheProgramInEveryWindowState()
    {
        QFETCH(QString, item);
        QFETCH(QString, state);
        const auto w = Window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        if (state == QStringLiteral("hidden in the tray"))
            w->hide();
        else if (state == QStringLiteral("minimised"))
            w->showMinimized();
        auto* exit = Find<QAction>(*w, item.toLatin1().constData());
        QCOMPARE(RunProgram([exit] { exit->trigger(); }), 0);
    }

    void quittingWhileAMessageIsSentAsksAndKeepsIt()
    {
        const auto w = Window();
        QPointer<TfmSendMsg> compose = Sending(*w, QStringLiteral("Unterwegs"), QStringLiteral("Noch nicht da — ü"));
        QVERIFY(compose);
        QVERIFY(compose->sending());
        compose->close(); // hidden while its send goes on
        QVERIFY(compose->isHidden());

        // The real question: Wait is the default, so Enter waits; the send's window shows again.
        QStringList buttons;
        QString defaultButton, text;
        QTimer::singleShot(100, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            text = box->text();
            defaultButton = box->defaultButton()->text();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        Find<QAction>(*w, "Exit1")->trigger();
        QCOMPARE(text, QStringLiteral("A message is still being sent. Quit anyway?"));
        QCOMPARE(defaultButton, QStringLiteral("Wait"));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("Quit anyway"), QStringLiteral("Wait")}));
        QVERIFY(w->isVisible());
        QVERIFY(!compose.isNull() && compose->isVisible() && compose->sending());

        // The window manager's close asks the same; Quit anyway keeps the message on this computer.
        MessageBox::setNextAnswer(QMessageBox::Discard);
        QCOMPARE(RunProgram([&w] { Find<QAction>(*w, "Exit2")->trigger(); }), 0);
        QCOMPARE(MessageBox::lastText(), QStringLiteral("A message is still being sent. Quit anyway?"));
        const auto kept = tarnbox::ui::drafts::List();
        QCOMPARE(kept.size(), std::size_t(1));
        const auto draft = tarnbox::ui::drafts::Load(kept.front());
        QCOMPARE(draft->subject, QStringLiteral("Unterwegs"));
        QCOMPARE(draft->body, QStringLiteral("Noch nicht da — ü"));
    }

    void closingTheWindowWhileSendingAsksToo()
    {
        const auto w = Window();
        QPointer<TfmSendMsg> compose = Sending(*w, QStringLiteral("x"), QStringLiteral("x"));
        QVERIFY(compose);
        const int asked = MessageBox::answeredCount();
        MessageBox::setNextAnswer(QMessageBox::Cancel); // Wait
        QVERIFY(!w->close());
        QCOMPARE(MessageBox::answeredCount(), asked + 1);
        QVERIFY(w->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(compose.isNull() || !compose->sending(), 15000);
        // Nothing on its way: no question.
        QVERIFY(w->close());
        QCOMPARE(MessageBox::answeredCount(), asked + 1);
    }
};

QTEST_MAIN(TestQuitting)
#include "test_quitting.moc"
