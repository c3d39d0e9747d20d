#pragma once
// What the window benchmarks watch: the event loop left to run for a while, and the longest time the
// GUI thread did not serve it.
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <time.h>

namespace tarnbox::bench {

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
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = threadCpuMs();
        longest_.wallMs = std::max(longest_.wallMs, std::chrono::duration<double, std::milli>(now - last_).count());
        longest_.busyMs = std::max(longest_.busyMs, cpu - lastCpu_);
        last_ = now;
        lastCpu_ = cpu;
    }
    QTimer timer_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    double lastCpu_ = threadCpuMs();
    Stall longest_;
};

} // namespace tarnbox::bench
