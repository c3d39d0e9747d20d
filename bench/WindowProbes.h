#pragma once
// What the window benchmarks watch: the event loop left to run for a while, and the longest time the
// GUI thread did not serve it.
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <time.h>

namespace tarnbox::bench {

// Offscreen, and no session bus (accessibility stays off, no bus daemon is started); the offscreen
// platform's notices of what it cannot do are no findings, everything else is shown. Before the
// QApplication.
inline void QuietOffscreen()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.contains(QLatin1String("propagateSizeHints")) ||
            message.startsWith(QLatin1String("QStandardPaths:")))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    });
}

// Runs the event loop for a while: the window gets shown, laid out and painted. A timer, not a posted
// call, so that even 0 ms lets the view's own zero timers (its delayed layout) run first.
inline void Idle(int milliseconds)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    loop.exec();
}

// The longest gap between ticks of a 1 ms timer: the longest time the GUI thread did not serve its
// event loop (wall clock), and the most CPU time it spent between two ticks. On a busy machine the
// first also holds time the thread waited for a core; the second is the GUI's own work.
class StallProbe
{
public:
    struct Stall
    {
        double wallMs = 0, busyMs = 0;
        // Within the longest gap: how often the thread waited (a lock, the disk) and how often
        // the scheduler took its core away.
        long waited = 0, preempted = 0;
    };

    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(1);
    }
    Stall stop()
    {
        tick(); // a stall right up to the end counts too
        timer_.stop();
        return longest_;
    }

private:
    static double threadCpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    static rusage threadUsage()
    {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return u;
    }
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = threadCpuMs();
        const rusage usage = threadUsage();
        const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
        if (gap > longest_.wallMs) {
            longest_.wallMs = gap;
            longest_.waited = usage.ru_nvcsw - lastUsage_.ru_nvcsw;
            longest_.preempted = usage.ru_nivcsw - lastUsage_.ru_nivcsw;
        }
        longest_.busyMs = std::max(longest_.busyMs, cpu - lastCpu_);
        last_ = now;
        lastCpu_ = cpu;
        lastUsage_ = usage;
    }
    QTimer timer_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    double lastCpu_ = threadCpuMs();
    rusage lastUsage_ = threadUsage();
    Stall longest_;
};

} // namespace tarnbox::bench
