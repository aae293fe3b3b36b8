#include "Log/VitrelLog.h"
#include "Platform/LoopbackPort.h"
#include "Session/VitrelSession.h"
#include "Support/FakeUSBTools.h"
#include "Support/PhoneSimProcess.h"
#include "Support/TestSupport.h"
#include "Video/VideoDisplayLayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The whole cable route on loopback: fake idevice_id and iproxy (socat forwarding the
// tunnel's local ports to the phone simulator) and the real simulator behind them.
class CableRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLogFolder();
        tools.setDevices("00008101-000A1B2C3D4E001E\n");
    }

    void TearDown() override
    {
        if (HasFailure()) {
            printLog();
        }
    }

    void startSimulator(const QStringList& arguments)
    {
        sim = std::make_unique<PhoneSimProcess>(
            QStringList { "--size", "390x844", "--fps", "30" } + arguments);
        ASSERT_TRUE(sim->isRunning());
        tools.setTarget(38917, sim->nativePort());
        tools.setTarget(5901, sim->rfbPort());
    }

    // The real answer time-out unless a test shortens it. The tunnel's port gets more than the
    // real two seconds: starting the fake tools can take that long on a loaded machine.
    VitrelSession::Configuration configuration(
        int portWaitMs = 10'000, std::chrono::milliseconds answer = 3000ms) const
    {
        VitrelSession::Configuration c;
        c.tools = tools.locations();
        c.nativeLocalPort = std::uint16_t(LoopbackPort::pickFree());
        c.vncLocalPort = std::uint16_t(LoopbackPort::pickFree());
        c.portWaitMs = portWaitMs;
        c.nativeAnswerTimeout = answer;
        return c;
    }

    static int countLines(const QString& prefix)
    {
        const QStringList messages = logMessages();
        return int(std::count_if(
            messages.begin(), messages.end(), [&](const QString& m) { return m.startsWith(prefix); }));
    }

    FakeUSBTools tools;
    std::unique_ptr<PhoneSimProcess> sim;
};

const QString kFallbackAfterSilence = QStringLiteral("原生协议 3 秒无响应，回退 TrollVNC 数据线直控");
const QString kFallbackAfterClose = QStringLiteral("原生协议不可用（无响应），回退 TrollVNC 数据线直控");

TEST_F(CableRouteTest, NativeRouteGoesLiveOnTheInfoMessageAndFollowsARotation)
{
    startSimulator({});
    const auto config = configuration();
    VitrelSession session(config);
    session.connectViaUSB(QStringLiteral("sim-pass"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isNativeActive(); }, 20'000));
    // The route decodes from its first unit on, whether a window shows it yet or not.
    ASSERT_NE(session.videoLayer(), nullptr);
    EXPECT_EQ(session.remoteSize(), QSizeF(390, 844));
    EXPECT_EQ(session.lastError(), std::nullopt);
    EXPECT_EQ(logMessages(),
        (QStringList {
            QStringLiteral("启动 iproxy：本机 %1 \u2192 手机 38917（设备 00008101-000A1B2C3D4E001E）")
                .arg(config.nativeLocalPort),
            QStringLiteral("连接尝试：原生协议（数据线 %1）").arg(config.nativeLocalPort),
            QStringLiteral("原生协议已连接：390x844") }));

    // Turned on demand: a timed turn could come before a slow machine connects.
    session.sendKeyPress(0xFFD5); // the simulator's rotate key
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.remoteSize() == QSizeF(844, 390); }, 20'000));
    EXPECT_EQ(countLines(QStringLiteral("画面方向变更：844x390")), 1);

    session.disconnect();
    EXPECT_FALSE(session.isNativeActive());
    EXPECT_TRUE(tools.runningIProxies().isEmpty());
}

// Pressing the button again while the tunnel's port is awaited: the earlier wait's result
// belongs to its own attempt, and every tunnel ends with the session.
TEST_F(CableRouteTest, QuickRepeatedConnectsEndInTheLastOneWithoutAFalseErrorOrAStrayTunnel)
{
    startSimulator({});
    tools.setStartDelay(400ms); // every press lands while the tunnel's port is awaited
    for (const int presses : { 2, 3 }) {
        SCOPED_TRACE(presses);
        removeLogFolder();
        const auto config = configuration();
        {
            VitrelSession session(config);
            for (int i = 0; i < presses; ++i) {
                if (i > 0) {
                    QTest::qWait(100);
                }
                session.connectViaUSB(QStringLiteral("sim-pass"));
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return session.isNativeActive(); }, 20'000));
            QTest::qWait(500); // a stale wait's result would have come by now
            EXPECT_EQ(session.lastError(), std::nullopt);
            EXPECT_EQ(countLines(QStringLiteral("USB 隧道未就绪")), 0);
            EXPECT_EQ(countLines(QStringLiteral("连接尝试：原生协议")), presses);
            EXPECT_EQ(countLines(QStringLiteral("原生协议已连接：390x844")), 1);
            EXPECT_TRUE(logMessages().endsWith(QStringLiteral("原生协议已连接：390x844")));
            EXPECT_EQ(tools.runningIProxies().size(), 1);
        } // the application quits
        EXPECT_TRUE(tools.runningIProxies().isEmpty());
        for (const std::uint16_t port : { config.nativeLocalPort, config.vncLocalPort }) {
            QProcess pgrep;
            pgrep.start(QStringLiteral("pgrep"),
                { QStringLiteral("-f"), QStringLiteral("TCP-LISTEN:%1,").arg(port) });
            pgrep.waitForFinished(5000);
            EXPECT_EQ(pgrep.readAllStandardOutput().trimmed(), QByteArray()) << "a forwarder on " << port;
        }
    }
}

TEST_F(CableRouteTest, SilentNativeServerFallsBackToTrollVNCOverTheCableAfterThreeSecondsOnce)
{
    startSimulator({ "--fault", "native-silent" });
    const auto config = configuration(); // the real 3-second answer time-out
    VitrelSession session(config);
    QElapsedTimer timer;
    timer.start();
    session.connectViaUSB(QStringLiteral("sim-pass")); // the simulator's VNC password
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isVNCActive(); }, 20'000));
    EXPECT_GE(timer.elapsed(), 3000);
    EXPECT_FALSE(session.isNativeActive());
    QTest::qWait(300);
    const QString cableLine
        = QStringLiteral("连接尝试：数据线路线，127.0.0.1:%1 \u2192 手机 5901").arg(config.vncLocalPort);
    EXPECT_EQ(countLines(kFallbackAfterSilence), 1);
    EXPECT_EQ(countLines(cableLine), 1);
    EXPECT_EQ(
        countLines(QStringLiteral("TrollVNC 已连接（数据线，127.0.0.1:%1）").arg(config.vncLocalPort)), 1);
    EXPECT_EQ(countLines(QStringLiteral("连接尝试：原生协议（数据线 %1）").arg(config.nativeLocalPort)), 1);
    EXPECT_EQ(tools.runningIProxies().size(), 1); // the native tunnel went with the fallback

    session.disconnect();
    EXPECT_FALSE(session.isVNCActive());
    EXPECT_TRUE(tools.runningIProxies().isEmpty());
}

TEST_F(CableRouteTest, NativeServerClosingAtOnceFallsBackAtOnce)
{
    startSimulator({ "--fault", "native-close" });
    VitrelSession session(configuration()); // the real 3-second answer time-out
    session.connectViaUSB(QStringLiteral("sim-pass"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return countLines(QStringLiteral("连接尝试：原生协议")) == 1; }, 20'000));
    QElapsedTimer sinceAttempt;
    sinceAttempt.start();
    // The close, not the time-out, ends the attempt: at most one of the two lines ever comes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return countLines(kFallbackAfterClose) + countLines(kFallbackAfterSilence) > 0; }, 15'000));
    EXPECT_EQ(countLines(kFallbackAfterClose), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isVNCActive(); }, 20'000));
    // The abandoned attempt's time-out falls silent.
    QTest::qWait(int(std::max<qint64>(0, 3300 - sinceAttempt.elapsed())));
    EXPECT_EQ(countLines(kFallbackAfterSilence), 0);
    EXPECT_TRUE(session.isVNCActive());
}

TEST_F(CableRouteTest, CloseAndTimeOutInTheSameTurnGiveOneFallback)
{
    startSimulator({ "--fault", "native-close" });
    VitrelSession session(configuration(10'000, 1ms));
    session.connectViaUSB(QStringLiteral("sim-pass"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.cableRoute().control() != nullptr; }, 20'000));
    QThread::msleep(500); // the close arrives and the time-out falls due while this thread is busy
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isVNCActive(); }, 20'000));
    QTest::qWait(300);
    EXPECT_EQ(countLines(kFallbackAfterClose) + countLines(kFallbackAfterSilence), 1);
    EXPECT_EQ(countLines(QStringLiteral("连接尝试：数据线路线")), 1);
}

TEST_F(CableRouteTest, ClosedTunnelPortIsReportedAfterTheWaitAndTheTunnelStaysUntilDisconnect)
{
    // The fake tunnel runs but forwards nothing: no target for the native device port.
    VitrelSession session(configuration(300));
    session.connectViaUSB(QStringLiteral("pw"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.lastError().has_value(); }, 5000));
    EXPECT_EQ(session.lastError(), QStringLiteral("USB 隧道未就绪，请重试。"));
    EXPECT_EQ(countLines(QStringLiteral("USB 隧道未就绪（")), 1);
    const QStringList messages = logMessages();
    EXPECT_FALSE(
        std::any_of(messages.begin(), messages.end(), [](const QString& m) { return m.contains("回退"); }));
    EXPECT_EQ(tools.runningIProxies().size(), 1);
    session.disconnect();
    EXPECT_TRUE(tools.runningIProxies().isEmpty());
}

TEST_F(CableRouteTest, DisconnectDuringThePortWaitMakesItsResultCountForNothing)
{
    VitrelSession session(configuration(400));
    session.connectViaUSB(QStringLiteral("pw"));
    session.disconnect();
    QTest::qWait(800);
    EXPECT_EQ(session.lastError(), std::nullopt);
    EXPECT_EQ(countLines(QStringLiteral("USB 隧道未就绪")), 0);
    EXPECT_TRUE(tools.runningIProxies().isEmpty());

    // A long wait stops probing at once: no pool thread goes on for its ten seconds (nor
    // holds the application's exit).
    VitrelSession patient(configuration(10'000));
    patient.connectViaUSB(QStringLiteral("pw")); // no target: the tunnel's port never opens
    QTest::qWait(200);
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 1);
    patient.disconnect();
    EXPECT_TRUE(
        QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 1000));
}

TEST_F(CableRouteTest, NoPhoneOnTheCableIsAnErrorWithoutFallback)
{
    tools.setDevices("");
    VitrelSession session(configuration());
    session.connectViaUSB(QStringLiteral("pw"));
    const QString noDevice = localizedDescription(USBMuxBridgeError::noDevice);
    EXPECT_EQ(session.lastError(), noDevice);
    EXPECT_EQ(logMessages().last(), QStringLiteral("数据线路线失败：") + noDevice);
    QTest::qWait(300);
    EXPECT_EQ(countLines(QStringLiteral("连接尝试")), 0);
}

TEST_F(CableRouteTest, LiveNativeConnectionEndingClearsTheRouteWithoutFallback)
{
    startSimulator({});
    VitrelSession session(configuration());
    session.connectViaUSB(QStringLiteral("sim-pass"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isNativeActive(); }, 20'000));
    sim->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isNativeActive(); }, 20'000));
    EXPECT_EQ(session.lastError(), std::nullopt); // the phone closed the stream: no reason
    EXPECT_EQ(countLines(QStringLiteral("原生连接中断：对端关闭")), 1);
    QTest::qWait(3300);
    EXPECT_EQ(countLines(QStringLiteral("连接尝试：数据线路线")), 0);
    session.disconnect();
    EXPECT_TRUE(tools.runningIProxies().isEmpty());
}

// Every connect operation is under way from its call until its route is live, it fails
// with an error, or disconnect() abandons it; the cable's fallback to TrollVNC is part of
// the attempt it falls back from. Each change is published; the end comes once.
TEST(ConnectAttemptTest, IsUnderWayFromTheCallUntilLiveFailedOrAbandoned)
{
    enum class End { live, error, abandoned, never };
    struct Case {
        const char* name;
        std::optional<QStringList> simulator; // none: no phone behind the tunnel
        QByteArray devices;
        bool toolsMissing;
        bool wifi;
        End end;
    };
    const Case cases[] = {
        { "cable, native", QStringList {}, "id\n", false, false, End::live },
        { "cable, silent native, TrollVNC over the cable", QStringList { "--fault", "native-silent" }, "id\n",
            false, false, End::live },
        { "cable, no phone", std::nullopt, "", false, false, End::error },
        { "cable, no iproxy", std::nullopt, "id\n", true, false, End::error },
        { "cable, the tunnel's port stays closed", std::nullopt, "id\n", false, false, End::error },
        { "Wi-Fi", QStringList {}, "", false, true, End::live },
        { "Wi-Fi, password refused", QStringList { "--fault", "rfb-refuse-password" }, "", false, true,
            End::error },
        { "Wi-Fi, blank address", std::nullopt, "", false, true, End::never },
        { "cable, abandoned while the native server is silent", QStringList { "--fault", "native-silent" },
            "id\n", false, false, End::abandoned },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeLogFolder();
        FakeUSBTools tools;
        tools.setDevices(c.devices);
        std::unique_ptr<PhoneSimProcess> sim;
        if (c.simulator) {
            sim = std::make_unique<PhoneSimProcess>(QStringList { "--size", "390x844" } + *c.simulator);
            ASSERT_TRUE(sim->isRunning());
            tools.setTarget(38917, sim->nativePort());
            tools.setTarget(5901, sim->rfbPort());
        }
        VitrelSession::Configuration configuration;
        configuration.tools = tools.locations();
        if (c.toolsMissing) {
            configuration.tools.iproxy = { tools.iproxyPath() + QStringLiteral(".missing") };
        }
        configuration.nativeLocalPort = std::uint16_t(LoopbackPort::pickFree());
        configuration.vncLocalPort = std::uint16_t(LoopbackPort::pickFree());
        configuration.portWaitMs = sim ? 10'000 : 300;
        configuration.nativeAnswerTimeout = c.end == End::abandoned ? 30'000ms : 500ms;
        VitrelSession session(configuration);

        // Each published value, with what the session showed when it became false.
        struct Seen {
            bool connecting;
            bool live;
            bool error;
        };
        std::vector<Seen> seen;
        QObject::connect(&session, &VitrelSession::isConnectingChanged, [&] {
            seen.push_back({ session.isConnecting(), session.isVNCActive() || session.isNativeActive(),
                session.lastError().has_value() });
        });
        const QString password = sim ? sim->password() : QStringLiteral("pw");
        if (c.wifi) {
            session.testTrollVNCViaNetwork(
                c.end == End::never ? QStringLiteral("  ") : QStringLiteral("127.0.0.1"),
                std::uint16_t(sim ? sim->rfbPort() : 5901), password);
        } else {
            session.connectViaUSB(password);
        }
        if (c.end == End::never) {
            EXPECT_FALSE(session.isConnecting());
            EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const Seen& s) { return s.connecting; }));
            EXPECT_TRUE(session.lastError().has_value());
            continue;
        }
        if (c.end == End::abandoned) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return session.cableRoute().control() != nullptr; }, 20'000));
            EXPECT_TRUE(session.isConnecting());
            session.disconnect();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isConnecting(); }, 20'000));
        QTest::qWait(200); // nothing of the attempt may follow its end
        ASSERT_GE(seen.size(), 2u);
        for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
            EXPECT_TRUE(seen[i].connecting) << "ended early, at change " << i;
        }
        const Seen& end = seen.back();
        EXPECT_FALSE(end.connecting);
        EXPECT_EQ(end.live, c.end == End::live);
        EXPECT_EQ(end.error, c.end == End::error);
        if (c.toolsMissing) {
            // On the cable it says which packages bring the tools.
            EXPECT_TRUE(session.lastError()->contains("libimobiledevice-utils"))
                << session.lastError()->toStdString();
            EXPECT_TRUE(session.lastError()->contains("libusbmuxd-tools"));
        }
        if (c.simulator && c.simulator->contains("native-silent") && c.end == End::live) {
            EXPECT_TRUE(logMessages().filter("回退").size() == 1);
            EXPECT_TRUE(session.isVNCActive());
        }
    }
}

} // namespace
