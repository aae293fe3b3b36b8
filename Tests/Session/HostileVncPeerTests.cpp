// Servers that misbehave on the Wi‑Fi route, through the real session: the process survives,
// disconnect() comes back within a second, input never holds the GUI thread, memory stays
// bounded, the user sees a clear error where one is due, and a good server works afterwards.
#include "Session/VitrelSession.h"
#include "Support/ScriptedRfbServer.h"
#include "Support/TestRfbServer.h"
#include "Support/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

using Script = ScriptedRfbServer::Script;
using Send = ScriptedRfbServer::Send;

constexpr qint64 kMegabyte = 1024 * 1024;
const QString kSizeRefused = QStringLiteral("VNC 服务器报告的画面尺寸不合理（65535×65535），已断开。");

struct Case {
    const char* what;
    ScriptedRfbServerOptions options;
    Script script;
    bool connects; // the route goes live before the trouble
    bool endless; // the script plays until the client is gone
    std::optional<QString> error; // what the user is told, if anything
    qint64 memoryBound; // growth of this process while the server plays
    std::function<void(VitrelSession&)> meanwhile; // what the user does meanwhile
};

// An update announcing 65,535 rectangles, then a 1 × 1 one every half second: every read
// ends within the library's read time-out, so on its own the update never ends.
void endlessUpdate(const Send& send, const std::atomic<bool>& stopping)
{
    send(ScriptedRfbServer::updateHeader(65535));
    while (!stopping
        && send(ScriptedRfbServer::rectangle(0, 0, 1, 1, ScriptedRfbServer::kRaw) + QByteArray(4, 'x'))) {
        for (int i = 0; i < 10 && !stopping; ++i) {
            QThread::msleep(50);
        }
    }
}

// Cursor shapes of 1023 × 1023, over and over.
void cursorShapes(const Send& send, const std::atomic<bool>& stopping)
{
    const int side = 1023;
    const QByteArray shape = ScriptedRfbServer::updateHeader(1)
        + ScriptedRfbServer::rectangle(0, 0, side, side, ScriptedRfbServer::kRichCursor)
        + QByteArray(side * side * 4, '\x7f') + QByteArray((side + 7) / 8 * side, '\xff');
    for (int i = 0; i < 100 && !stopping; ++i) {
        if (!send(shape)) {
            return;
        }
    }
}

// Key presses and pointer moves towards a server that reads nothing, more than the socket
// buffers on both sides hold (about 9 MB on the wire): none of the calls may wait for the
// network. A call that does never returns, so a watchdog ends the test with a clear word.
void floodInput(VitrelSession& session)
{
    std::atomic<bool> done { false };
    std::thread watchdog([&done] {
        for (int i = 0; i < 200 && !done; ++i) {
            QThread::msleep(50);
        }
        if (!done) {
            std::fprintf(stderr, "input waited for the network\n");
            std::_Exit(1);
        }
    });
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 400'000; ++i) {
        session.sendVNCKey(0x61, true);
        session.sendVNCKey(0x61, false);
        session.sendTouch(i == 0 ? TouchPhase::began : TouchPhase::moved, QPointF(i % 16, i % 16));
    }
    done = true;
    watchdog.join();
    EXPECT_LT(timer.elapsed(), 5000) << "input waited for the network";
}

const Case kCases[] = {
    { "an update that never ends", {}, endlessUpdate, true, true, std::nullopt, 20 * kMegabyte, nullptr },
    { "a server that reads nothing", { 16, 16, false, false },
        [](const Send& send, const std::atomic<bool>&) { send(ScriptedRfbServer::update(qRgb(0, 0, 200))); },
        true, false, std::nullopt, 20 * kMegabyte, floodInput },
    { "a framebuffer of 65,535 × 65,535", { 65535, 65535, true, false },
        [](const Send&, const std::atomic<bool>&) {}, false, false, kSizeRefused, 50 * kMegabyte, nullptr },
    { "a resize to 65,535 × 65,535", {},
        [](const Send& send, const std::atomic<bool>&) {
            send(ScriptedRfbServer::updateHeader(1)
                + ScriptedRfbServer::rectangle(0, 0, 65535, 65535, ScriptedRfbServer::kNewFramebufferSize));
        },
        true, false, kSizeRefused, 50 * kMegabyte, nullptr },
    { "closing right after a resize (the next write meets a closed socket)", { 16, 16, true, true },
        [](const Send& send, const std::atomic<bool>&) {
            send(ScriptedRfbServer::updateHeader(1)
                + ScriptedRfbServer::rectangle(0, 0, 32, 32, ScriptedRfbServer::kNewFramebufferSize));
        },
        true, false, QStringLiteral("连接已断开。"), 20 * kMegabyte, nullptr },
    { "cursor shapes in a loop", {}, cursorShapes, true, false, std::nullopt, 40 * kMegabyte, nullptr },
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

const char* const kCaseNames[] = { "EndlessUpdate", "ServerReadsNothing", "HugeFramebuffer", "ResizeToHuge",
    "CloseAfterResize", "CursorShapeLoop" };
static_assert(std::size(kCaseNames) == std::size(kCases));

class HostileVncPeerTest : public ::testing::TestWithParam<Case> { };

TEST_P(HostileVncPeerTest, SessionSurvivesEndsPromptlyAndStaysBounded)
{
    const Case& c = GetParam();
    VitrelSession session;
    const qint64 memoryBefore = memoryInUse();
    {
        ScriptedRfbServer server(c.script, c.options);
        session.testTrollVNCViaNetwork(
            QStringLiteral("127.0.0.1"), std::uint16_t(server.port()), QStringLiteral("pw"));
        if (c.connects) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return session.isVNCActive(); }, 10'000));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return c.endless ? server.started.load() : server.played.load(); }, 10'000));
        if (c.meanwhile) {
            c.meanwhile(session);
        }
        if (c.error) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return session.lastError() == c.error; }, 10'000))
                << session.lastError().value_or("(none)").toStdString();
            EXPECT_FALSE(session.isVNCActive());
        } else {
            QTest::qWait(1500); // the server goes on playing
        }
        EXPECT_LT(memoryInUse() - memoryBefore, c.memoryBound)
            << (memoryInUse() - memoryBefore) / kMegabyte << " MB more";

        QElapsedTimer timer;
        timer.start();
        session.disconnect();
        EXPECT_LT(timer.elapsed(), 1000) << "disconnect() waited for the server";
    }

    // The next, well-behaved server works as ever.
    TestRfbServer good(390, 844, "good-pass");
    good.fill(10, 200, 30);
    session.testTrollVNCViaNetwork(
        QStringLiteral("127.0.0.1"), std::uint16_t(good.port()), QStringLiteral("good-pass"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return session.isVNCActive() && session.remoteSize() == QSizeF(390, 844); }, 10'000));
    session.disconnect();
}

INSTANTIATE_TEST_SUITE_P(Peers, HostileVncPeerTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return kCaseNames[info.index]; });

} // namespace
