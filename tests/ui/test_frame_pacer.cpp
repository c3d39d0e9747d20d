// The pacer that holds a widget's paints to one a frame while its rows change in a burst.
#include "ui/main/FramePacer.h"

#include <QElapsedTimer>
#include <QWidget>
#include <QtTest>

using tarnbox::ui::FramePacer;

namespace {

// Counts its paints and remembers the last value it painted.
class Counter : public QWidget
{
public:
    int paints = 0;
    int value = 0;
    int painted = -1;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        painted = value;
    }
};

} // namespace

class TestFramePacer : public QObject
{
    Q_OBJECT

private slots:
    void aLoneChangePaintsAtOnce()
    {
        Counter w;
        w.resize(200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FramePacer pacer(&w, 1000);
        QTRY_VERIFY(w.paints > 0);
        const int before = w.paints;
        pacer.changing();
        w.value = 1;
        w.update();
        QTRY_VERIFY_WITH_TIMEOUT(w.painted == 1, 500); // well within the 1 s frame
        QCOMPARE(w.paints, before + 1);
        QVERIFY(w.updatesEnabled());
    }

    void aBurstPaintsItsFirstChangeThenTheLastAtTheFramesEnd()
    {
        Counter w;
        w.resize(200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FramePacer pacer(&w, 1000);
        QTRY_VERIFY(w.paints > 0);
        const int before = w.paints;
        // Changes with the event loop running between them, as answers come; all within the frame.
        for (int i = 1; i <= 20; ++i) {
            pacer.changing();
            w.value = i;
            w.update();
            QTest::qWait(5);
        }
        QCOMPARE(w.painted, 1);
        QCOMPARE(w.paints, before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(w.painted, 20, 3000);
        QCOMPARE(w.paints, before + 2);
        QVERIFY(w.updatesEnabled());
        // Once a frame has passed without changes, the next one paints at once again.
        QTest::qWait(1300);
        pacer.changing();
        w.value = 21;
        w.update();
        QTRY_COMPARE_WITH_TIMEOUT(w.painted, 21, 500);
    }
};

QTEST_MAIN(TestFramePacer)
#include "test_frame_pacer.moc"
