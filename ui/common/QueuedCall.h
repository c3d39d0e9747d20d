#pragma once

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace tarnbox::ui {

#if defined(__SANITIZE_THREAD__)
// Qt hands a queued call to the GUI thread under its own mutex, which waits on a futex inside Qt's
// libraries, where ThreadSanitizer sees nothing (Qt is not built with it). In that build the same
// handover also goes through a mutex it sees: locked while the call is queued, and taken once more
// by the call before it runs.
inline std::mutex& QueuedCallHandover()
{
    static std::mutex handover;
    return handover;
}
#endif

// Runs f on context's thread (the GUI's) from any thread, without waiting; dropped if context is
// gone by then.
template <typename F> void QueueCall(QObject* context, F&& f)
{
#if defined(__SANITIZE_THREAD__)
    std::lock_guard queued(QueuedCallHandover());
    QMetaObject::invokeMethod(
        context,
        [f = std::forward<F>(f)]() mutable {
            {
                std::lock_guard arrived(QueuedCallHandover()); // before anything of the call is read
            }
            f();
        },
        Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::QueuedConnection);
#endif
}

} // namespace tarnbox::ui
