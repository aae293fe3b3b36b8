#include "Log/VitrelLog.h"
#include "Platform/LoopbackPort.h"
#include "Session/VitrelSession.h"
#include "Settings/Preferences.h"
#include "Support/FakeUSBTools.h"
#include "Support/PhoneSimProcess.h"
#include "Support/TestSupport.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/HeaderRow.h"
#include "UI/Connect/ConnectScreen.h"
#include "UI/Picture/H264LayerView.h"
#include "UI/Picture/NativeCanvasView.h"
#include "UI/Picture/VitrelCanvas.h"
#include "UI/UITestSupport.h"
#include "UI/Viewer/ConnectedView.h"
#include "UI/Widgets/ProgressSpinner.h"
#include "UI/Widgets/SegmentedControl.h"
#include "UI/Widgets/Style.h"
#include "VNC/VNCConnectionSettings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The connect screen of a real window driven like a user would, against the phone simulator:
// over Wi‑Fi straight to it, over the cable through fake USB tools (socat to the simulator).
class SaveAndConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeStoredPassword();
        removeLogFolder();
        tools.setDevices("00008101-000A1B2C3D4E001E\n");
    }

    void TearDown() override
    {
        if (HasFailure()) {
            printLog();
        }
    }

    void open(const QStringList& simulatorArguments = {}, std::chrono::milliseconds answer = 3000ms)
    {
        sim = std::make_unique<PhoneSimProcess>(
            QStringList { "--size", "390x844", "--fps", "30" } + simulatorArguments);
        ASSERT_TRUE(sim->isRunning());
        tools.setTarget(38917, sim->nativePort());
        tools.setTarget(5901, sim->rfbPort());
        VitrelSession::Configuration c;
        c.tools = tools.locations();
        c.nativeLocalPort = std::uint16_t(LoopbackPort::pickFree());
        c.vncLocalPort = std::uint16_t(LoopbackPort::pickFree());
        c.portWaitMs = 10'000; // starting the fake tools can be slow on a loaded machine
        c.nativeAnswerTimeout = answer;
        session = std::make_unique<VitrelSession>(c);
        window
            = std::make_unique<VitrelixWindow>(*session, PasswordStore::keychain(), ContentView::Options {});
        window->contentView()->refreshFields();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    ContentView& content() { return *window->contentView(); }
    ConnectScreen& screen() { return *content().connectScreen(); }

    void fillWifi(const QString& password)
    {
        chooseSegment(*screen().routePicker(), 1);
        typeInto(*screen().hostField(), "127.0.0.1");
        typeInto(*screen().portField(), QString::number(sim->rfbPort()));
        typeInto(*screen().passwordField(), password);
    }

    bool waitForConnectedView(int timeoutMs = 15'000)
    {
        return QTest::qWaitFor([&] { return content().showsConnectedView(); }, timeoutMs);
    }

    FakeUSBTools tools;
    std::unique_ptr<PhoneSimProcess> sim;
    std::unique_ptr<VitrelSession> session;
    std::unique_ptr<VitrelixWindow> window;
};

TEST_F(SaveAndConnectTest, WifiRouteSwitchesToThePictureAndTheHeaderEndsIt)
{
    open();
    fillWifi(sim->password());
    click(*screen().connectButton());
    ASSERT_TRUE(waitForConnectedView());

    ConnectedView* connected = content().connectedView();
    ASSERT_NE(connected, nullptr);
    HeaderBar& bar = connectedHeaderBar(content());
    EXPECT_EQ(bar.statusText(), "VNC");
    EXPECT_EQ(bar.buttonCaption(), "断开");
    EXPECT_EQ(content().shortStatus(), "VNC");
    ASSERT_NE(connected->stillCanvas(), nullptr);
    EXPECT_EQ(connected->nativeCanvas(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !connected->stillCanvas()->isWaiting(); }, 10'000));

    // What the button stored: the settings as typed, the password in the secret store.
    EXPECT_EQ(Preferences::textValue(VNCConnectionSettings::kHostKey), "127.0.0.1");
    EXPECT_EQ(Preferences::textValue(VNCConnectionSettings::kPortKey), QString::number(sim->rfbPort()));
    EXPECT_EQ(Preferences::textValue(VNCConnectionSettings::kRouteKey), "wifi");
    EXPECT_EQ(storedPassword(), sim->password());

    // Ctrl+N belongs to the phone now; only the connect screen gives it to the window.
    EXPECT_FALSE(window->acceptsPlainNewWindowKey());

    // The password typed survives the switch back even though the store holds another.
    ASSERT_FALSE(VNCCredentials::save("other-pass"));
    click(*bar.button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content().showsConnectedView(); }, 5000));
    EXPECT_FALSE(session->isVNCActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen().passwordField()->text() == sim->password(); }, 5000));
    EXPECT_EQ(content().headerRow()->bar()->statusText(), "未连接");
    EXPECT_TRUE(window->acceptsPlainNewWindowKey());
}

TEST_F(SaveAndConnectTest, CableRouteReachesTheNativeVideo)
{
    open();
    ASSERT_EQ(content().connectionRoute(), VNCConnectionRoute::usb);
    typeInto(*screen().passwordField(), sim->password());
    click(*screen().connectButton());
    ASSERT_TRUE(waitForConnectedView());

    ConnectedView* connected = content().connectedView();
    EXPECT_EQ(connectedHeaderBar(content()).statusText(), "原生");
    EXPECT_EQ(connectedHeaderBar(content()).buttonCaption(), "断开");
    ASSERT_NE(connected->nativeCanvas(), nullptr);
    // The video view handed its layer over; the renderer's pictures show in it.
    H264LayerView* video = connected->nativeCanvas()->videoView();
    EXPECT_TRUE(QTest::qWaitFor([&] { return video->picturesShown() > 0; }, 10'000));
    EXPECT_EQ(Preferences::textValue(VNCConnectionSettings::kRouteKey), "usb");
    EXPECT_EQ(QSizeF(video->currentPicture()->width(), video->currentPicture()->height()), QSizeF(390, 844));
}

TEST_F(SaveAndConnectTest, WrongPasswordShowsTheSessionsErrorInRed)
{
    open();
    fillWifi("wrong-pass");
    click(*screen().connectButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->lastError().has_value(); }, 15'000));
    EXPECT_FALSE(content().showsConnectedView());
    QLabel& message = *screen().messageLine();
    EXPECT_EQ(message.text(), *session->lastError());
    EXPECT_EQ(message.palette().color(QPalette::WindowText), Style::red(screen().palette()));

    // A new attempt clears it: the advice comes back in the secondary colour.
    typeInto(*screen().passwordField(), sim->password());
    click(*screen().connectButton());
    ASSERT_TRUE(waitForConnectedView());
    click(*connectedHeaderBar(content()).button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content().showsConnectedView(); }, 5000));
    EXPECT_EQ(message.text(), "只在受信任的本地网络使用。");
    EXPECT_EQ(message.palette().color(QPalette::WindowText), Style::secondary(screen().palette()));
}

TEST_F(SaveAndConnectTest, HeaderButtonAbandonsAnAttemptUnderWay)
{
    // The native server stays silent; the attempt would fall back to VNC after the answer time.
    open({ "--fault", "native-silent" }, 1500ms);
    typeInto(*screen().passwordField(), sim->password());
    click(*screen().connectButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tools.runningIProxies().isEmpty(); }, 10'000));
    HeaderBar& bar = *content().headerRow()->bar();
    EXPECT_EQ(bar.statusText(), "未连接");
    EXPECT_EQ(bar.buttonCaption(), "关闭");

    click(*bar.button());
    EXPECT_TRUE(tools.runningIProxies().isEmpty());
    QTest::qWait(2500); // past the answer time: nothing of the attempt may follow
    EXPECT_FALSE(session->isVNCActive() || session->isNativeActive());
    EXPECT_FALSE(content().showsConnectedView());
    for (const QString& line : logMessages()) {
        EXPECT_FALSE(line.contains("回退")) << line.toStdString();
    }
}

TEST_F(SaveAndConnectTest, TheButtonShowsTheCableAttemptThroughItsFallbackUntilThePicture)
{
    // The native server stays silent: after the answer time the cable falls back to TrollVNC.
    open({ "--fault", "native-silent" }, 1500ms);
    typeInto(*screen().passwordField(), sim->password());
    QPushButton& button = *screen().connectButton();
    click(button);
    const auto* spinner = button.findChild<ProgressSpinner*>();
    ASSERT_NE(spinner, nullptr);
    // Through the tunnel's port wait, the native silence and the fallback, looked at all along.
    int looks = 0;
    int shown = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (content().showsConnectedView()) {
                return true;
            }
            ++looks;
            shown += button.text() == "正在连接…" && !button.isEnabled() && spinner->isVisible();
            return false;
        },
        20'000));
    EXPECT_GT(looks, 10);
    EXPECT_EQ(shown, looks);
    EXPECT_EQ(logMessages().filter("回退").size(), 1);
    EXPECT_TRUE(session->isVNCActive());

    click(*connectedHeaderBar(content()).button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content().showsConnectedView(); }, 5000));
    EXPECT_EQ(button.text(), "低延迟连接");
    EXPECT_TRUE(button.isEnabled());
    EXPECT_FALSE(spinner->isVisible());
}

} // namespace
