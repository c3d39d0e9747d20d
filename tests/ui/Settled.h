#pragma once
// "Nothing more comes" as an event instead of a wait on the clock.
//
//   QVERIFY(tarnbox::testing::Settled(w.bridge()));   // every operation asked for so far has ended
//   QVERIFY(tarnbox::testing::CaughtUp());             // and what this thread had queued has run
#include "ui/main/EngineBridge.h"
#include "ui/main/Operation.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>

namespace tarnbox::testing {

// Every operation the bridge's engine was asked for before this call has ended, and its reports have
// been handled on this thread: the engine's barrier ends after every operation queued before it, and
// the bridge delivers the reports in order. False when it did not end in time.
inline bool Settled(ui::EngineBridge& bridge, int timeoutMs = 15000)
{
    const ui::OperationPtr barrier = bridge.flush();
    return QTest::qWaitFor([&barrier] { return barrier->ended(); }, timeoutMs);
}

// What this thread had queued when called has run: the events posted before (queued calls,
// QTimer::singleShot(0), layout requests, paints) and the zero timers started before (a view's
// delayed layout). A call posted after them is delivered after them, and a zero timer started after
// them fires after them.
inline bool CaughtUp()
{
    bool posted = false, timed = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&posted] { posted = true; }, Qt::QueuedConnection);
    if (!QTest::qWaitFor([&posted] { return posted; }, 10000))
        return false;
    QTimer turn;
    turn.setSingleShot(true);
    QObject::connect(&turn, &QTimer::timeout, [&timed] { timed = true; });
    turn.start(0);
    return QTest::qWaitFor([&timed] { return timed; }, 10000);
}

} // namespace tarnbox::testing
