#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// A thread of its own, named "local.vitrelix.<role>" (ThreadName.h), that runs the jobs it
// is given one after the other, in order. The owner's queue rule (a bound, newest only, a
// key frame replacing what waits) is made with waiting(), replaceWaiting() and
// dropWaiting(). A job that loops (reading a device, encoding at a pace) watches a
// StopToken and sleeps through it, so a stop cuts its sleep short.
//
// stop() ends the thread and joins it. stopWithin() waits at most a time limit and then
// detaches a thread still inside a job: it ends on its own when the job returns. Destruction
// stops (dropping the waiting jobs) and joins, unless the thread was detached.
//
// Threads: construction, post(), replaceWaiting(), dropWaiting(), waiting(), stop*() and
// destruction on the owner's thread (one thread at a time); jobs run on the worker thread
// and are destroyed there; dropped jobs are destroyed on the owner's thread. The queue and
// the stop request are state the thread co-owns (shared_ptr, under its mutex), so a detached
// thread never touches this object; a job that may outlive it (stopWithin) must co-own all
// it touches in turn (capture shared_ptrs, not `this`).
class WorkerThread {
    struct State;

public:
    using Job = std::function<void()>;

    // What becomes of the jobs not yet started when the thread stops.
    enum class Waiting {
        drop,
        run, // they run, then the thread ends
    };

    // A job's view of the stop request. Copies share the thread's state: safe on any thread,
    // for as long as a copy lives.
    class StopToken {
    public:
        bool stopRequested() const;
        // Sleeps until `deadline` or until a stop is asked for; false when it was (at once if
        // it had been already).
        bool sleepUntil(std::chrono::steady_clock::time_point deadline) const;
        bool sleepFor(std::chrono::steady_clock::duration duration) const;

    private:
        friend class WorkerThread;
        explicit StopToken(std::shared_ptr<State> state);
        std::shared_ptr<State> state_;
    };

    // Starts the thread at once, idle until the first job.
    explicit WorkerThread(const std::string& role);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues a job. Returns how many jobs wait now, this one included; 0 once stopping (the
    // job is dropped).
    std::size_t post(Job job);
    // Drops every job still waiting, then queues this one. Returns how many it dropped.
    std::size_t replaceWaiting(Job job);
    // Drops every job still waiting. Returns how many.
    std::size_t dropWaiting();
    // Jobs queued and not yet started (the one running is not counted).
    std::size_t waiting() const;

    StopToken stopToken() const;

    // Asks the thread to stop after the job it runs (and, with Waiting::run, those queued),
    // and joins it.
    void stop(Waiting waiting);
    // The same, but waits at most `limit`; a thread not ended by then is detached. True when
    // the thread ended and was joined.
    bool stopWithin(Waiting waiting, std::chrono::steady_clock::duration limit);

private:
    static void run(std::shared_ptr<State> state);
    // Sets the stop request and wakes the thread (and a job asleep on its token).
    void requestStop(Waiting waiting);

    std::shared_ptr<State> state_; // shared with the thread
    std::thread thread_; // owner's thread
    bool detached_ = false; // owner's thread
};
