#include "Log/VitrelLog.h"
#include "Session/VitrelSession.h"
#include "Settings/Preferences.h"
#include "Support/PhoneSimProcess.h"
#include "Support/TestSupport.h"
#include "VNC/EmbeddedVNCConnection.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString kNoSignal = QStringLiteral(
    "采集卡没有收到 HDMI 信号：请确认 HDMI 公头插在采集卡的 HDMI IN 口、iPhone 的转接头已插好并解锁手机。");

// The phone simulator's VNC server for control and picture, and FFmpeg's lavfi source as
// the capture card (the same code path as a real card). The phone is 1170×2532.
class CaptureModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLogFolder();
        sim = std::make_unique<PhoneSimProcess>(QStringList { "--size", "1170x2532", "--fps", "10" });
        ASSERT_TRUE(sim->isRunning());
    }

    // A session whose capture card is the given lavfi graph, or none. Graphs pace themselves
    // with the realtime filter: lavfi would otherwise deliver as fast as it can.
    std::unique_ptr<VitrelSession> makeSession(
        std::optional<QString> graph, std::chrono::milliseconds noSignal = 4000ms)
    {
        VitrelSession::Configuration configuration;
        configuration.captureNoSignalTimeout = noSignal;
        configuration.listCaptureDevices = [graph]() -> std::vector<CaptureDevice> {
            if (!graph) {
                return {};
            }
            return { CaptureDevice { QStringLiteral("lavfi"), *graph, QStringLiteral("测试采集卡"),
                QStringLiteral("lavfi:test") } };
        };
        return std::make_unique<VitrelSession>(configuration);
    }

    void connectVNC(VitrelSession& session)
    {
        session.testTrollVNCViaNetwork(
            QStringLiteral("127.0.0.1"), std::uint16_t(sim->rfbPort()), sim->password());
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.isVNCActive(); }, 10'000));
    }

    std::unique_ptr<PhoneSimProcess> sim;
};

TEST_F(CaptureModeTest, CardComesOnWithVNCAndItsCroppedFramesReplaceThePicture)
{
    auto session = makeSession(QStringLiteral("testsrc2=size=1920x1080:rate=30,realtime"));
    connectVNC(*session); // a card is attached: it switches on by itself
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->isCaptureCardActive() && session->image().width() == 499; }, 10'000))
        << "active " << session->isCaptureCardActive() << ", picture " << session->image().width() << "x"
        << session->image().height() << ", log: " << logMessages().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(session->image().size(), QSize(499, 1080)); // 1170:2532 out of 1920×1080
    EXPECT_EQ(session->remoteSize(), QSizeF(1170, 2532)); // control stays in phone units
    EXPECT_EQ(session->lastError(), std::nullopt);
    EXPECT_FALSE(session->vncRoute().connection()->deliverFrames());
    const QStringList messages = logMessages();
    EXPECT_TRUE(messages.contains(QStringLiteral("启用采集卡画面：测试采集卡")));
    EXPECT_TRUE(messages.contains(QStringLiteral("采集卡已出图：1920x1080")));

    // VNC frames no longer replace the picture; switched off, the next one does.
    QList<QSize> shown;
    const auto watch = QObject::connect(
        session.get(), &VitrelSession::imageChanged, [&] { shown.append(session->image().size()); });
    session->sendKeyPress(0x78); // the phone's screen changes
    QTest::qWait(500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000)); // the card goes on showing
    QObject::disconnect(watch);
    EXPECT_FALSE(shown.contains(QSize(1170, 2532))) << "a VNC frame replaced the capture picture";

    // The phone turns while the card shows: VNC still reports its size, and the crop follows.
    session->sendKeyPress(0xFFD5); // the simulator's rotate key
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->remoteSize() == QSizeF(2532, 1170); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->image().size() == QSize(1920, 887); }, 5000));
    session->disableCaptureCard();
    EXPECT_FALSE(session->isCaptureCardActive());
    EXPECT_FALSE(session->hasCaptureCard());
    EXPECT_EQ(logMessages().last(), QStringLiteral("关闭采集卡画面，恢复 VNC 画面"));
    session->sendKeyPress(0x79);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->image().size() == QSize(2532, 1170); }, 5000));
}

// Two cards told apart by their picture sizes: the one chosen last is used while it is
// attached, also by the automatic start; a choice made while a card shows switches to it.
TEST_F(CaptureModeTest, TheRememberedCardWinsOverTheFirstAndAnAbsentOneFallsBack)
{
    Preferences::remove(VitrelSession::kCaptureDeviceKey);
    auto attached = std::make_shared<std::vector<CaptureDevice>>(std::vector {
        CaptureDevice { "lavfi", "testsrc2=size=640x480:rate=30,realtime", "卡 A", "usb:534d:2109@1-2" },
        CaptureDevice { "lavfi", "testsrc2=size=320x240:rate=30,realtime", "卡 B", "usb:534d:2109:B1" },
    });
    VitrelSession::Configuration configuration;
    configuration.listCaptureDevices = [attached] { return *attached; };
    VitrelSession session(configuration);
    EXPECT_EQ(session.preferredCaptureDevice()->identity, QStringLiteral("usb:534d:2109@1-2"));

    session.chooseCaptureDevice(QStringLiteral("usb:534d:2109:B1")); // nothing in use: only remembered
    EXPECT_FALSE(session.hasCaptureCard());
    connectVNC(session);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logMessages().contains(QStringLiteral("采集卡已出图：320x240")); }, 10'000));
    EXPECT_EQ(session.captureDeviceInUse(), QStringLiteral("usb:534d:2109:B1"));
    EXPECT_FALSE(logMessages().contains(QStringLiteral("采集卡已出图：640x480")));

    session.chooseCaptureDevice(QStringLiteral("usb:534d:2109@1-2"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logMessages().contains(QStringLiteral("采集卡已出图：640x480")); }, 10'000));
    EXPECT_EQ(session.captureDeviceInUse(), QStringLiteral("usb:534d:2109@1-2"));
    EXPECT_TRUE(session.isCaptureCardActive());
    EXPECT_EQ(Preferences::textValue(VitrelSession::kCaptureDeviceKey), QStringLiteral("usb:534d:2109@1-2"));

    attached->erase(attached->begin()); // the chosen card is unplugged: the first one left
    EXPECT_EQ(session.preferredCaptureDevice()->identity, QStringLiteral("usb:534d:2109:B1"));
    session.disableCaptureCard();
    EXPECT_TRUE(session.captureDeviceInUse().isEmpty());
    attached->clear();
    EXPECT_FALSE(session.preferredCaptureDevice().has_value());
    Preferences::remove(VitrelSession::kCaptureDeviceKey);
}

TEST_F(CaptureModeTest, NoFrameInTimeSwitchesBackWithTheSignalError)
{
    // The first frame would come after 3 s; the check runs after 0.5 s.
    auto session = makeSession(QStringLiteral("testsrc2=size=640x480:rate=30,realtime,trim=start=3"), 500ms);
    QSignalSpy noticed(session.get(), &VitrelSession::failureWhileConnected);
    connectVNC(*session);
    // Told while connected, over the picture; not kept for the connect screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticed.count() == 1; }, 5000));
    EXPECT_EQ(noticed.at(0).at(0).toString(), kNoSignal);
    EXPECT_EQ(session->lastError(), std::nullopt);
    EXPECT_FALSE(session->isCaptureCardActive());
    EXPECT_FALSE(session->hasCaptureCard());
    const QStringList messages = logMessages();
    ASSERT_GE(messages.size(), 2);
    EXPECT_EQ(messages.mid(messages.size() - 2),
        (QStringList { QStringLiteral("采集卡 4 秒无信号，已回退 VNC 画面"),
            QStringLiteral("关闭采集卡画面，恢复 VNC 画面") }));
    EXPECT_TRUE(session->vncRoute().connection()->deliverFrames());
}

TEST_F(CaptureModeTest, ALateFirstFrameBeforeFourSecondsKeepsTheCardOn)
{
    auto session = makeSession(
        QStringLiteral("testsrc2=size=640x480:rate=30,realtime,trim=start=3")); // the real 4 s, with room for
                                                                                // a loaded machine
    connectVNC(*session);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logMessages().contains(QStringLiteral("采集卡已出图：640x480")); }, 8000));
    QTest::qWait(1500);
    EXPECT_TRUE(session->isCaptureCardActive());
    EXPECT_EQ(session->lastError(), std::nullopt);
}

// The card opens on a pool thread; switching it off, or disconnecting, before the opening
// is done leaves it unused: nothing shows, nothing is held, nothing is logged as shown.
TEST_F(CaptureModeTest, AStartThatFinishesAfterSwitchingOffOrDisconnectingTakesNothingOver)
{
    const std::function<void(VitrelSession&)> endings[] = {
        [](VitrelSession& session) { session.disableCaptureCard(); },
        [](VitrelSession& session) { session.disconnect(); },
    };
    for (const auto& end : endings) {
        removeLogFolder();
        auto session = makeSession(QStringLiteral("testsrc2=size=640x480:rate=30,realtime"));
        connectVNC(*session); // the card comes on by itself
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return logMessages().contains(QStringLiteral("采集卡已出图：640x480")); }, 10'000));
        session->disableCaptureCard();

        QList<QSize> shown;
        QObject::connect(
            session.get(), &VitrelSession::imageChanged, [&] { shown.append(session->image().size()); });
        session->enableCaptureCard();
        end(*session); // in the same turn: the opening cannot have come back yet
        if (session->isVNCActive()) {
            session->sendKeyPress(0x78); // the phone's screen changes
        }
        QTest::qWait(1500);
        EXPECT_FALSE(session->isCaptureCardActive());
        EXPECT_FALSE(session->hasCaptureCard());
        EXPECT_EQ(session->lastError(), std::nullopt);
        const QStringList messages = logMessages();
        EXPECT_EQ(messages.count(QStringLiteral("采集卡已出图：640x480")), 1)
            << messages.join(" | ").toStdString();
        EXPECT_FALSE(shown.contains(QSize(221, 480))) << "the card's picture came back";
        if (session->isVNCActive()) {
            EXPECT_TRUE(shown.contains(QSize(1170, 2532))) << "the phone's own picture did not";
        }
    }
}

TEST_F(CaptureModeTest, NoCardAndACardThatCannotOpenAreErrors)
{
    auto session = makeSession(std::nullopt);
    connectVNC(*session); // nothing attached: no automatic start
    QTest::qWait(200);
    EXPECT_FALSE(session->isCaptureCardActive());
    QSignalSpy noticed(session.get(), &VitrelSession::failureWhileConnected);
    session->enableCaptureCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticed.count() == 1; }, 2000));
    EXPECT_EQ(noticed.at(0).at(0).toString(),
        QStringLiteral("未找到 HDMI 采集卡。请把采集卡插到电脑的 USB 口、iPhone 插到采集卡上，再点一次。"));
    EXPECT_EQ(session->lastError(), std::nullopt);

    VitrelSession::Configuration broken;
    broken.listCaptureDevices = [] {
        return std::vector { CaptureDevice { QStringLiteral("video4linux2"),
            QStringLiteral("/dev/video-none"), QStringLiteral("坏卡"),
            QStringLiteral("usb:0000:0000@1-1") } };
    };
    VitrelSession other(broken);
    other.enableCaptureCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.lastError().has_value(); }, 5000));
    EXPECT_TRUE(other.lastError()->startsWith(QStringLiteral("无法打开采集卡：")));
    EXPECT_EQ(logMessages().last(), QStringLiteral("采集卡启动失败：") + *other.lastError());
    EXPECT_FALSE(other.isCaptureCardActive());
}

} // namespace
