// The pacer that holds a widget's paints to one a frame while its rows change in a burst.
#include "tests/ui/Settled.h"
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

// A shown counter and its pacer, after the first paint. The frame is long, so that a loaded
// machine's slow event loop cannot end it in the middle of a burst.
struct Shown
{
    static constexpr int kFrameMs = 3000;
    Counter w;
    FramePacer pacer{&w, kFrameMs};
    int before = 0;

    bool ready()
    {
        w.resize(200, 100);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w) || !QTest::qWaitFor([&] { return w.paints > 0; }))
            return false;
        before = w.paints;
        return true;
    }
    void change(int value)
    {
        pacer.changing();
        w.value = value;
        w.update();
    }
};

class TestFramePacer : public QObject
{
    Q_OBJECT

private slots:
    void aLoneChangePaintsAtOnce()
    {
        Shown s;
        QVERIFY(s.ready());
        s.change(1);
        QTRY_VERIFY_WITH_TIMEOUT(s.w.painted == 1, Shown::kFrameMs / 2); // well within the frame
        QCOMPARE(s.w.paints, s.before + 1);
        QVERIFY(s.w.updatesEnabled());
    }

    void aBurstPaintsItsFirstChangeThenTheLastAtTheFramesEnd()
    {
        Shown s;
        QVERIFY(s.ready());
        // Changes with the event loop running between them, as answers come; all within the frame.
        for (int i = 1; i <= 20; ++i) {
            s.change(i);
            QVERIFY(tarnbox::testing::CaughtUp()); // a paint it let through would have come
        }
        QCOMPARE(s.w.painted, 1);
        QCOMPARE(s.w.paints, s.before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(s.w.painted, 20, 2 * Shown::kFrameMs);
        QCOMPARE(s.w.paints, s.before + 2);
        QVERIFY(s.w.updatesEnabled());
        // Once a frame has passed without changes, the next one paints at once again.
        QTRY_VERIFY_WITH_TIMEOUT(!s.pacer.inFrame(), 2 * Shown::kFrameMs);
        s.change(21);
        QTRY_COMPARE_WITH_TIMEOUT(s.w.painted, 21, Shown::kFrameMs / 2);
    }
};

QTEST_MAIN(TestFramePacer)
#include "test_frame_pacer.moc"
