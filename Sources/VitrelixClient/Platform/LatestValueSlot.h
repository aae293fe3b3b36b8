#pragma once

#include "Platform/MainThread.h"

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// The newest value a worker made, handed to the GUI thread: any thread puts a value; while
// one waits for delivery a newer one replaces it (the replaced one is counted), so a busy GUI
// thread sees fewer values instead of a backlog. Each time the slot fills, one delivery is
// posted to the GUI thread (MainThread::post), where the callback receives the newest value.
//
// Nothing is delivered once the context object is destroyed or the slot is closed or
// destroyed: deliveries are posted to a guard object of the slot's own, a child of the
// context (or, with no context, an object placed on the GUI thread), and go with it.
//
// Threads:
// - construction: the context's thread (the GUI thread); with no context, any thread;
// - put() and replaced(): any thread, while the slot exists (its producer is stopped, or
//   co-owns the slot, before the slot goes);
// - changeWaiting(): any thread;
// - the callback, close() and destruction: the GUI thread. A slot closed on the GUI thread
//   may then be destroyed on any thread (by a detached producer that co-owns it, say).
// The waiting value and the guard pointer are under mutex_; the callback is the GUI thread's.
template <typename T> class LatestValueSlot {
public:
    // Runs on the GUI thread with the newest value. It may destroy the slot's owner.
    using Deliver = std::function<void(T value)>;

    LatestValueSlot(QObject* context, Deliver deliver)
        : deliver_(std::move(deliver))
    {
        guard_ = new QObject(context);
        if (!context && QCoreApplication::instance()) {
            guard_->moveToThread(QCoreApplication::instance()->thread());
        }
        // A context destroyed first takes the guard with it: later values are dropped.
        guardGone_ = QObject::connect(guard_, &QObject::destroyed, [this] {
            std::lock_guard lock(mutex_);
            guard_ = nullptr;
            waiting_.reset();
        });
    }

    ~LatestValueSlot() { close(); }

    LatestValueSlot(const LatestValueSlot&) = delete;
    LatestValueSlot& operator=(const LatestValueSlot&) = delete;

    // Makes `value` the newest. Returns the value it replaced, if one was still waiting (counted
    // in replaced()); the caller disposes of it outside the slot's lock. Dropped once closed.
    std::optional<T> put(T value)
    {
        std::lock_guard lock(mutex_);
        if (!guard_) {
            return std::nullopt;
        }
        std::optional<T> replaced = std::exchange(waiting_, std::move(value));
        if (replaced) {
            replaced_.fetch_add(1, std::memory_order_relaxed);
        } else {
            // The slot just filled: one delivery, which takes whatever is newest when it runs.
            // The guard is alive here: its destruction waits for mutex_ before it goes on.
            MainThread::post(guard_, [this] { deliverWaiting(); });
        }
        return replaced;
    }

    // Changes the waiting value in place, if there is one (e.g. strips what must no longer be
    // shown), under the slot's lock.
    template <typename F> void changeWaiting(F&& change)
    {
        std::lock_guard lock(mutex_);
        if (waiting_) {
            std::forward<F>(change)(*waiting_);
        }
    }

    // Values overtaken by a newer one before they were delivered.
    std::int64_t replaced() const { return replaced_.load(std::memory_order_relaxed); }

    // Ends delivery: the waiting value and the callback (with what it holds) are released
    // here, on the GUI thread, and later values are dropped. Closing again does nothing.
    void close()
    {
        QObject* guard = nullptr;
        std::optional<T> waiting;
        {
            std::lock_guard lock(mutex_);
            guard = std::exchange(guard_, nullptr);
            waiting = std::exchange(waiting_, std::nullopt);
        }
        if (guard) {
            QObject::disconnect(guardGone_);
            delete guard; // with the delivery still posted to it
        }
        deliver_ = nullptr;
    }

private:
    // GUI thread.
    void deliverWaiting()
    {
        std::optional<T> value;
        {
            std::lock_guard lock(mutex_);
            value = std::exchange(waiting_, std::nullopt);
        }
        if (!value) {
            return;
        }
        // A copy: the callback may destroy the slot, and with it deliver_.
        if (const Deliver deliver = deliver_) {
            deliver(std::move(*value));
        }
    }

    Deliver deliver_; // GUI thread
    mutable std::mutex mutex_;
    QObject* guard_ = nullptr; // mutex_; lives on the GUI thread, null once closed
    std::optional<T> waiting_; // mutex_; set exactly while a delivery is posted
    std::atomic<std::int64_t> replaced_ { 0 };
    QMetaObject::Connection guardGone_; // GUI thread
};
