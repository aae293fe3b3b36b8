#include "Platform/WorkerThread.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace {

using namespace std::chrono_literals;

// A door a job waits at until the test opens it. Shared, so a job may outlive the test's
// hold on the worker.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::promise<void> reached; // the job is at the gate
};

// What jobs did, in order, from the worker thread.
struct Trail {
    std::mutex mutex;
    std::vector<int> ran;
    void add(int job)
    {
        std::lock_guard lock(mutex);
        ran.push_back(job);
    }
    std::vector<int> get()
    {
        std::lock_guard lock(mutex);
        return ran;
    }
};

// Posts a job that stays at the gate until it opens; returns once it is there.
void blockAtGate(WorkerThread& worker, const std::shared_ptr<Gate>& gate, Trail& trail, int number)
{
    auto reached = gate->reached.get_future();
    worker.post([gate, &trail, number] {
        gate->reached.set_value();
        gate->open.wait();
        trail.add(number);
    });
    reached.wait();
}

TEST(WorkerThreadTest, RunsJobsInOrderOnOneNamedThread)
{
    WorkerThread worker("test");
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        worker.post([&, i] {
            std::lock_guard lock(mutex);
            ran.push_back(i);
            threads.push_back(std::this_thread::get_id());
#if defined(__linux__)
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            names.emplace_back(name);
#endif
        });
    }
    worker.stop(WorkerThread::Waiting::run);
    ASSERT_EQ(ran.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ran[std::size_t(i)], i);
        EXPECT_EQ(threads[std::size_t(i)], threads[0]);
    }
    EXPECT_NE(threads[0], std::this_thread::get_id());
#if defined(__linux__)
    EXPECT_EQ(names[0], "vitrelix-test"); // "local.vitrelix.test", as Linux keeps it
#endif
}

TEST(WorkerThreadTest, StoppingRunsOrDropsTheWaitingJobsAndJoins)
{
    struct Case {
        WorkerThread::Waiting waiting;
        std::vector<int> ran;
    };
    for (const Case& c : { Case { WorkerThread::Waiting::run, { 0, 1, 2, 3 } },
             Case { WorkerThread::Waiting::drop, { 0 } } }) {
        SCOPED_TRACE(int(c.waiting));
        WorkerThread worker("test");
        Trail trail;
        auto gate = std::make_shared<Gate>();
        blockAtGate(worker, gate, trail, 0);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(worker.post([&trail, i] { trail.add(i); }), std::size_t(i));
        }
        EXPECT_EQ(worker.waiting(), 3u);
        // The running job ends only when the gate opens, after stop() has begun waiting.
        std::thread opener([gate] {
            std::this_thread::sleep_for(50ms);
            gate->opened.set_value();
        });
        worker.stop(c.waiting);
        opener.join();
        EXPECT_EQ(trail.get(), c.ran); // stop() returned after the thread's last job

        // A stopped worker takes nothing more.
        EXPECT_EQ(worker.post([&trail] { trail.add(99); }), 0u);
        EXPECT_EQ(worker.replaceWaiting([&trail] { trail.add(98); }), 0u);
        EXPECT_EQ(worker.waiting(), 0u);
        EXPECT_EQ(trail.get(), c.ran);
    }
}

TEST(WorkerThreadTest, WaitingJobsCanBeReplacedOrDroppedAndAreCounted)
{
    WorkerThread worker("test");
    Trail trail;
    auto gate = std::make_shared<Gate>();
    blockAtGate(worker, gate, trail, 0);
    auto held = std::make_shared<int>(0); // held by the waiting jobs
    for (int i = 1; i <= 3; ++i) {
        worker.post([&trail, held, i] { trail.add(i); });
    }
    EXPECT_EQ(held.use_count(), 4);
    EXPECT_EQ(worker.replaceWaiting([&trail] { trail.add(10); }), 3u);
    EXPECT_EQ(held.use_count(), 1); // dropped jobs are let go of at once
    EXPECT_EQ(worker.waiting(), 1u);
    EXPECT_EQ(worker.dropWaiting(), 1u);
    EXPECT_EQ(worker.replaceWaiting([&trail] { trail.add(11); }), 0u);
    EXPECT_EQ(worker.post([&trail] { trail.add(12); }), 2u);
    gate->opened.set_value();
    worker.stop(WorkerThread::Waiting::run);
    EXPECT_EQ(trail.get(), (std::vector<int> { 0, 11, 12 }));
}

TEST(WorkerThreadTest, DestructionWaitsForTheRunningJobAndDropsTheWaitingOnes)
{
    Trail trail;
    auto gate = std::make_shared<Gate>();
    auto held = std::make_shared<int>(0);
    std::thread opener;
    {
        WorkerThread worker("test");
        blockAtGate(worker, gate, trail, 0);
        worker.post([&trail, held] { trail.add(1); });
        // The running job ends only when the gate opens, while the destructor waits.
        opener = std::thread([gate] {
            std::this_thread::sleep_for(50ms);
            gate->opened.set_value();
        });
    }
    EXPECT_EQ(trail.get(), std::vector<int> { 0 }); // the running job had ended: joined
    EXPECT_EQ(held.use_count(), 1);
    opener.join();
}

TEST(WorkerThreadTest, AStopCutsAJobsSleepShort)
{
    WorkerThread worker("test");
    std::atomic<int> sleeps { 0 };
    std::promise<void> asleep;
    auto asleepFuture = asleep.get_future();
    worker.post([&, stop = worker.stopToken()] {
        EXPECT_TRUE(stop.sleepFor(1ms)); // no stop yet: the whole time
        EXPECT_FALSE(stop.stopRequested());
        asleep.set_value();
        // An hour: only the stop can end it within the test's time.
        EXPECT_FALSE(stop.sleepUntil(std::chrono::steady_clock::now() + 1h));
        EXPECT_TRUE(stop.stopRequested());
        EXPECT_FALSE(stop.sleepFor(1h)); // asked already: at once
        ++sleeps;
    });
    asleepFuture.wait();
    std::this_thread::sleep_for(20ms);
    worker.stop(WorkerThread::Waiting::drop);
    EXPECT_EQ(sleeps, 1);
}

TEST(WorkerThreadTest, AThreadNotEndedInTimeIsDetachedAndEndsOnItsOwn)
{
    // The job co-owns all it touches: the gate and its result.
    struct Shared {
        std::atomic<bool> finished { false };
    };
    auto shared = std::make_shared<Shared>();
    auto gate = std::make_shared<Gate>();
    auto reached = gate->reached.get_future();
    {
        WorkerThread worker("test");
        worker.post([gate, shared] {
            gate->reached.set_value();
            gate->open.wait();
            shared->finished = true;
        });
        reached.wait();
        EXPECT_FALSE(worker.stopWithin(WorkerThread::Waiting::drop, 50ms));
        EXPECT_FALSE(worker.stopWithin(WorkerThread::Waiting::drop, 50ms)); // still not joined
    } // destroyed while its thread still runs
    EXPECT_FALSE(shared->finished);
    gate->opened.set_value();
    QElapsedTimer timer;
    timer.start();
    while (shared.use_count() > 1 && timer.elapsed() < 5000) { // the job, let go of by the thread
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(shared->finished);
    EXPECT_EQ(shared.use_count(), 1);

    // A thread that ends in time is joined.
    WorkerThread quick("test");
    quick.post([] {});
    EXPECT_TRUE(quick.stopWithin(WorkerThread::Waiting::run, 5s));
}

} // namespace
