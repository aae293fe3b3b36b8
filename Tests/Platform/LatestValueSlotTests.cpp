#include "Platform/LatestValueSlot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Runs the GUI thread's event loop until `done` or five seconds.
template <typename Done> bool processEventsUntil(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
    }
    return done();
}

TEST(LatestValueSlotTest, TheNewestWinsAndTheReplacedAreCounted)
{
    QObject context;
    std::vector<int> delivered;
    LatestValueSlot<int> slot(&context, [&](int value) { delivered.push_back(value); });

    // The GUI thread is busy (it runs no events) while a worker puts 1000 values.
    std::thread producer([&] {
        for (int i = 1; i <= 1000; ++i) {
            slot.put(i);
        }
    });
    producer.join();
    EXPECT_EQ(slot.replaced(), 999);
    EXPECT_TRUE(delivered.empty());

    QTest::qWait(50);
    EXPECT_EQ(delivered, std::vector<int> { 1000 });

    // What put() hands back is the value it replaced.
    EXPECT_EQ(slot.put(1001), std::nullopt);
    EXPECT_EQ(slot.put(1002), std::optional<int>(1001));
    QTest::qWait(50);
    EXPECT_EQ(delivered, (std::vector<int> { 1000, 1002 }));
    EXPECT_EQ(slot.replaced(), 1000);
}

TEST(LatestValueSlotTest, EachFillIsDeliveredOnceOnTheGuiThreadInOrder)
{
    QObject context;
    std::vector<int> delivered;
    bool onGuiThread = true;
    LatestValueSlot<int> slot(&context, [&](int value) {
        onGuiThread = onGuiThread && QThread::currentThread() == context.thread();
        delivered.push_back(value);
    });

    // A worker putting while the GUI thread takes: some values are delivered, some replaced,
    // and nothing else happens: a delivery per fill, none empty, none twice.
    constexpr int kPuts = 2000;
    std::thread producer([&] {
        for (int i = 1; i <= kPuts; ++i) {
            slot.put(i);
            if (i % 50 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    ASSERT_TRUE(processEventsUntil([&] { return !delivered.empty() && delivered.back() == kPuts; }));
    producer.join();
    QTest::qWait(20);

    EXPECT_TRUE(onGuiThread);
    EXPECT_GT(delivered.size(), 1u);
    EXPECT_EQ(std::int64_t(delivered.size()) + slot.replaced(), kPuts);
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
    EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end());
}

TEST(LatestValueSlotTest, NothingIsDeliveredOnceTheContextOrTheSlotIsGone)
{
    enum class End { contextDestroyed, slotClosed, slotDestroyed };
    for (const End end : { End::contextDestroyed, End::slotClosed, End::slotDestroyed }) {
        SCOPED_TRACE(int(end));
        auto context = std::make_unique<QObject>();
        int deliveries = 0;
        auto slot = std::make_unique<LatestValueSlot<std::shared_ptr<int>>>(
            context.get(), [&](std::shared_ptr<int>) { ++deliveries; });
        const auto value = std::make_shared<int>(7);
        std::thread([&] { slot->put(value); }).join(); // its delivery is posted now
        EXPECT_EQ(value.use_count(), 2);

        switch (end) {
        case End::contextDestroyed:
            context.reset();
            break;
        case End::slotClosed:
            slot->close();
            break;
        case End::slotDestroyed:
            slot.reset();
            break;
        }
        EXPECT_EQ(value.use_count(), 1); // the waiting value went with it
        if (slot) { // later values are dropped, and not kept
            std::thread([&] { EXPECT_EQ(slot->put(value), std::nullopt); }).join();
            EXPECT_EQ(value.use_count(), 1);
        }
        QTest::qWait(50);
        EXPECT_EQ(deliveries, 0);
    }
}

TEST(LatestValueSlotTest, TheWaitingValueCanBeChangedInPlace)
{
    QObject context;
    std::vector<QByteArray> delivered;
    LatestValueSlot<QByteArray> slot(&context, [&](QByteArray value) { delivered.push_back(value); });
    slot.changeWaiting([](QByteArray& value) { value = "nothing waits: not called"; });
    slot.put("pixels");
    slot.changeWaiting([](QByteArray& value) { value.clear(); });
    QTest::qWait(50);
    EXPECT_EQ(delivered, std::vector<QByteArray> { QByteArray() });
}

TEST(LatestValueSlotTest, TheCallbackMayDestroyTheSlotsOwner)
{
    struct Owner : QObject {
        LatestValueSlot<int> slot { this, [this](int) { delete this; } };
    };
    QPointer<Owner> owner = new Owner;
    std::thread([&] { owner->slot.put(1); }).join();
    EXPECT_TRUE(processEventsUntil([&] { return owner.isNull(); }));
}

TEST(LatestValueSlotTest, WithoutAContextTheSlotMayBeMadeOffTheGuiThreadAndDieThereOnceClosed)
{
    // As a capture card does: made on the thread that opens the device, fed by its reader,
    // delivered on the GUI thread, closed there, and let go of by the reader last.
    std::unique_ptr<LatestValueSlot<int>> slot;
    std::vector<int> delivered;
    bool onGuiThread = false;
    std::thread([&] {
        slot = std::make_unique<LatestValueSlot<int>>(nullptr, [&](int value) {
            onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            delivered.push_back(value);
        });
        slot->put(1);
    }).join();
    ASSERT_TRUE(processEventsUntil([&] { return !delivered.empty(); }));
    EXPECT_TRUE(onGuiThread);

    slot->close();
    std::thread([&] {
        slot->put(2);
        slot.reset();
    }).join();
    QTest::qWait(50);
    EXPECT_EQ(delivered, std::vector<int> { 1 });
}

} // namespace
