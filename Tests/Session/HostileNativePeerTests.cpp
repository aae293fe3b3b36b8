// Phones that misbehave on the native route, through the real session and the cable route's
// tools: the process survives, memory stays bounded, the GUI thread keeps turning,
// disconnect() comes back within a second, and a good phone works afterwards.
#include "Platform/LoopbackPort.h"
#include "Session/VitrelSession.h"
#include "Support/FakeUSBTools.h"
#include "Support/H264TestStream.h"
#include "Support/PhoneSimProcess.h"
#include "Support/ScriptedNativeServer.h"
#include "Support/TestSupport.h"
#include "Video/VideoDisplayLayer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Script = ScriptedNativeServer::Script;
using Send = ScriptedNativeServer::Send;

constexpr qint64 kMegabyte = 1024 * 1024;

// Sends for this long, or until the client is gone.
void forTwoSeconds(const std::atomic<bool>& stopping, const std::function<bool()>& step)
{
    QElapsedTimer timer;
    timer.start();
    while (!stopping && timer.elapsed() < 2000 && step()) { }
}

// A picture of 16,000 × 16,000 pixels with 16 reference frames, each parameter set with a
// key slice behind it, ten times a second: a few hundred bytes in all.
void absurdPictureSize(const Send& send, const std::atomic<bool>& stopping)
{
    send(ScriptedNativeServer::info("390", "844"));
    const QByteArray unit = H264TestStream::join({ H264TestStream::craftedSps(1000, 1000, 16),
        H264TestStream::craftedPps(), QByteArray("\x65\x88\x84") + QByteArray(40, '\x55') });
    forTwoSeconds(stopping, [&] {
        QThread::msleep(100);
        return send(ScriptedNativeServer::video(unit));
    });
}

// A real stream of a large screen, encoded once before the phone answers.
const QList<QByteArray>& largeStream()
{
    static const QList<QByteArray> units = H264TestStream::encode({ 1170, 2532 }, 60, 30).accessUnits();
    return units;
}

// The large stream's units sent round and round as fast as the client takes them: far more
// than any decoder here keeps up with.
void flood(const Send& send, const std::atomic<bool>& stopping)
{
    const QList<QByteArray>& units = largeStream();
    send(ScriptedNativeServer::info("1170", "2532"));
    int next = 0;
    forTwoSeconds(stopping, [&] { return send(ScriptedNativeServer::video(units[next++ % units.size()])); });
}

// Info messages with sizes no screen has, then silence.
void nonsenseSizes(const Send& send, const std::atomic<bool>&)
{
    for (const auto& [width, height] : std::initializer_list<std::pair<QByteArray, QByteArray>> {
             { "0", "844" }, { "390", "-844" }, { "2147483648", "844" }, { "390", "9.2e18" } }) {
        send(ScriptedNativeServer::info(width, height));
    }
}

struct Case {
    const char* name;
    Script script;
    std::function<void()> prepare; // before the phone starts
    bool goesLive; // the route goes live before the trouble
    qint64 memoryBound; // growth of this process while the phone plays
};

const Case kCases[] = {
    { "AbsurdPictureSize", absurdPictureSize, nullptr, true, 50 * kMegabyte },
    // The decoder's own pictures of 1170 × 2532 (about 4.4 MB each) count here.
    { "FloodOfVideoUnits", flood, [] { largeStream(); }, true, 150 * kMegabyte },
    { "NonsenseScreenSizes", nonsenseSizes, nullptr, false, 20 * kMegabyte },
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class HostileNativePeerTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        removeLogFolder();
        tools.setDevices("00008101-000A1B2C3D4E001E\n");
    }

    VitrelSession::Configuration configuration() const
    {
        VitrelSession::Configuration c;
        c.tools = tools.locations();
        c.nativeLocalPort = std::uint16_t(LoopbackPort::pickFree());
        c.vncLocalPort = std::uint16_t(LoopbackPort::pickFree());
        c.portWaitMs = 10'000; // starting the fake tools can be slow on a loaded machine
        c.nativeAnswerTimeout = 1500ms;
        return c;
    }

    FakeUSBTools tools;
};

TEST_P(HostileNativePeerTest, SessionSurvivesStaysBoundedAndEndsPromptly)
{
    const Case& c = GetParam();
    VitrelSession session(configuration());
    bool wentLive = false;
    QObject::connect(&session, &VitrelSession::isNativeActiveChanged, [&] {
        if (session.isNativeActive()) {
            wentLive = true;
        }
    });
    if (c.prepare) {
        c.prepare();
    }
    const QSizeF sizeBefore = session.remoteSize();
    const qint64 memoryBefore = memoryInUse();
    {
        ScriptedNativeServer phone(c.script);
        tools.setTarget(38917, phone.port());
        // The GUI thread's turns while the phone plays: the longest gap between two ticks.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        QObject::connect(
            &ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        session.connectViaUSB(QStringLiteral("sim-pass"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return phone.started.load(); }, 20'000));
        sinceTick.start();
        ticker.start(10);
        ASSERT_TRUE(QTest::qWaitFor([&] { return phone.played.load(); }, 20'000));
        ticker.stop();
        EXPECT_LT(longestGap, 1000) << "the GUI thread stood still";
        EXPECT_EQ(wentLive, c.goesLive);
        if (c.goesLive) {
            EXPECT_TRUE(session.isNativeActive());
            EXPECT_EQ(session.lastError(), std::nullopt);
        } else {
            // No screen size was taken; the silent phone is given up after the answer time.
            EXPECT_EQ(session.remoteSize(), sizeBefore);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return logMessages().contains(
                        QStringLiteral("原生协议 3 秒无响应，回退 TrollVNC 数据线直控"));
                },
                10'000));
        }
        EXPECT_LT(memoryInUse() - memoryBefore, c.memoryBound)
            << (memoryInUse() - memoryBefore) / kMegabyte << " MB more";

        QElapsedTimer timer;
        timer.start();
        session.disconnect();
        EXPECT_LT(timer.elapsed(), 1000) << "disconnect() waited for the phone";
    }

    // The next, well-behaved phone works as ever.
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30" });
    ASSERT_TRUE(sim.isRunning());
    tools.setTarget(38917, sim.nativePort());
    session.connectViaUSB(QStringLiteral("sim-pass"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isNativeActive(); }, 20'000));
    EXPECT_EQ(session.remoteSize(), QSizeF(390, 844));
    // A decoder of its own: nothing the hostile phones sent is left in it.
    const VideoDisplayLayer* layer = session.videoLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->decodeErrors(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return layer->picturesDecoded() > 0; }, 10'000));
    session.disconnect();
}

INSTANTIATE_TEST_SUITE_P(Phones, HostileNativePeerTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
