#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <memory>
#include <utility>

// The one hand-off to the GUI thread. Every guard object in Vitrelix lives on the GUI
// thread, so "the guard's thread" is the GUI thread. When the guard is destroyed before
// the call is delivered, nothing runs.
namespace MainThread {

// Queues `fn` for the guard's event loop. Callable from any thread, provided the caller
// guarantees the guard is alive during this call (a worker whose owner joins it before
// dying, for example).
template <typename F> void post(QObject* guard, F&& fn)
{
    QMetaObject::invokeMethod(guard, std::forward<F>(fn), Qt::QueuedConnection);
}

// Runs `fn` on the guard's thread after `delay`; not cancellable (use DelayedTask for
// that). Call on the guard's thread.
template <typename F> void postDelayed(QObject* guard, std::chrono::milliseconds delay, F&& fn)
{
    QTimer::singleShot(delay, Qt::PreciseTimer, guard, std::forward<F>(fn));
}

// Runs `work` (blocking work: a port wait, opening a device, writing a file) on a pool
// thread, then `then` with its result on the GUI thread, unless `owner` is gone by then: the
// result is then destroyed there, unused. Call on the owner's thread; both functions must be
// copyable.
template <typename Work, typename Then> void runInBackground(QObject* owner, Work work, Then then)
{
    const QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), then = std::move(then)] {
        auto result = std::make_shared<decltype(work())>(work());
        // The application object outlives every pool task; the owner may not.
        post(QCoreApplication::instance(), [guard, result, then] {
            if (guard) {
                then(std::move(*result));
            }
        });
    });
}

} // namespace MainThread
