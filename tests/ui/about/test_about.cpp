// The About box and the invitation alert: what they show, and how each closes.
#include "ui/about/tbAbout.h"
#include "ui/about/tbAlert.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using tarnbox::ui::TfmAbout;
using tarnbox::ui::TfmAlert;

// Drives both windows through real key and mouse events and finds their parts by object name, so
// renaming a widget breaks a test. Each test builds its own window on the stack, and the windows
// need no account or settings file. The About test shows the same window twice, because closing it
// must leave it fit to be shown again.
class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void aboutShowsTheVersionAndClosesOnEsc()
    {
        TfmAbout about;
        about.SetVersion(QStringLiteral("0.5"));
        about.show();
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        QCOMPARE(about.size(), QSize(363, 203));
        auto* title = about.findChild<QLabel*>(QStringLiteral("Label1"));
        QVERIFY(title != nullptr);
        QCOMPARE(title->text(), QStringLiteral("Tarnbox Ver 0.5"));
        QCOMPARE(title->font().pixelSize(), 19);
        for (const char* line : {"Label2", "Label3"}) {
            auto* label = about.findChild<QLabel*>(QLatin1String(line));
            QVERIFY2(label != nullptr && !label->text().isEmpty(), line);
            QVERIFY2(!label->text().contains(QLatin1Char('@')), line); // no one's address
        }
        // An ordinary key goes first: it shows that Esc closes the box, and not just any key
        // press.
        QTest::keyClick(&about, Qt::Key_A);
        QVERIFY(about.isVisible());
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(!about.isVisible());

        // Close does the same, and is where the focus lands.
        about.show();
        // Focus is given to a widget in an active window, so the wait must come before the focus
        // check.
        QVERIFY(QTest::qWaitForWindowActive(&about));
        auto* close = about.findChild<QPushButton*>(QStringLiteral("btnClose"));
        QVERIFY(close != nullptr);
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QTRY_VERIFY(close->hasFocus());
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!about.isVisible());
    }

    void alertIsLargeRedAndIgnoresEsc()
    {
        TfmAlert alert;
        alert.show();
        QCOMPARE(alert.windowTitle(), QStringLiteral("tbAlert"));
        QCOMPARE(alert.size(), QSize(815, 205));
        // Opacity is a fraction: 150 of 255 is about 0.588, and rounding the product takes out the
        // floating-point error before the exact comparison.
        QCOMPARE(qRound(alert.windowOpacity() * 255), 150);
        auto* label = alert.findChild<QLabel*>(QStringLiteral("Label1"));
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QStringLiteral("You Have get the invite, Please check Your email Now!!"));
        QCOMPARE(label->width(), 711);
        QVERIFY(label->font().bold());
        QCOMPARE(label->font().pixelSize(), 27);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::red));
        QTest::keyClick(&alert, Qt::Key_Escape);
        QVERIFY(alert.isVisible());
    }
};

QTEST_MAIN(TestAbout)
#include "test_about.moc"
