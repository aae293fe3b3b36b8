// Tests on an X server of their own with a real window manager (openbox): moving and
// resizing are the window manager's, started by the application.
#include "Settings/Preferences.h"
#include "Support/PhoneSimProcess.h"
#include "Support/PrivateDisplay.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/HeaderRow.h"
#include "UI/Connect/ConnectScreen.h"
#include "UI/UITestSupport.h"
#include "UI/Viewer/ConnectedView.h"
#include "UI/Viewer/ViewerActions.h"
#include "UI/Widgets/SegmentedControl.h"
#include "UI/Window/WindowAspectLock.h"
#include "UI/Window/WindowStaysOnTop.h"

#include <QAction>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString number(qint64 value)
{
    return QString::number(value);
}

struct ManagedWindow {
    ManagedWindow()
        : window(session, PasswordStore::keychain(), {})
    {
        window.contentView()->refreshFields();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(300); // the window manager has placed it
    }

    VitrelSession session;
    VitrelixWindow window;
};

// Connects the window to the simulator over Wi‑Fi as a user does, and waits until the
// window has the phone's aspect.
void connectOverWifi(ManagedWindow& w, const PhoneSimProcess& sim)
{
    ContentView& content = *w.window.contentView();
    chooseSegment(*content.connectScreen()->routePicker(), 1);
    typeInto(*content.connectScreen()->hostField(), "127.0.0.1");
    typeInto(*content.connectScreen()->portField(), number(sim.rfbPort()));
    typeInto(*content.connectScreen()->passwordField(), sim.password());
    click(*content.connectScreen()->connectButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return content.showsConnectedView(); }, 15'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.session.remoteSize() == QSizeF(390, 844); }, 10'000));
    QTest::qWait(800); // the aspect lock's correction is done
}

TEST(WindowManagerTest, TheHeaderBarMovesTheWindowItsButtonDoesNot)
{
    ManagedWindow w;
    HeaderBar& bar = *w.window.contentView()->headerRow()->bar();
    const QPoint start = w.window.pos();
    const QPoint onTheName = bar.mapToGlobal(QPoint(16, bar.height() / 2));
    drag(onTheName, onTheName + QPoint(120, 80), 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.window.pos() == start + QPoint(120, 80); }, 3000))
        << w.window.pos().x() << "," << w.window.pos().y();

    const QPoint moved = w.window.pos();
    const QPoint onTheButton = bar.button()->mapToGlobal(bar.button()->rect().center());
    drag(onTheButton, onTheButton + QPoint(60, 60), 4);
    QTest::qWait(300);
    EXPECT_EQ(w.window.pos(), moved);
}

TEST(WindowManagerTest, DraggingAnEdgeResizesAndTheHeightThenFollowsThePhone)
{
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30" });
    ASSERT_TRUE(sim.isRunning());
    ManagedWindow w;
    ContentView& content = *w.window.contentView();
    ASSERT_NO_FATAL_FAILURE(connectOverWifi(w, sim));
    const QRect before = w.window.geometry();

    const QPoint edge = w.window.mapToGlobal(QPoint(w.window.width() - 2, w.window.height() / 2));
    drag(edge, edge + QPoint(80, 0), 4);
    // The window manager resized it; once the user has let go, the height follows the width.
    const double aspect = 390.0 / 844.0;
    const auto expected = WindowAspectLock::resizedFrame(QRectF(before.adjusted(0, 0, 80, 0)),
        QSizeF(before.width() + 80, before.height()), aspect, QRectF(w.window.screen()->availableGeometry()));
    ASSERT_TRUE(expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.window.geometry() == expected->toRect(); }, 5000))
        << "now " << w.window.width() << "x" << w.window.height() << " at " << w.window.x() << ","
        << w.window.y() << ", expected " << expected->width() << "x" << expected->height();
    EXPECT_EQ(content.connectedView()->aspectLock()->resizeCount(), 1);
    w.session.disconnect();
}

// The window manager's state of a window, from the X server.
QByteArray windowState(const QWidget& window)
{
    return runXTool("xprop", { "-id", number(qint64(window.winId())), "_NET_WM_STATE" }).value_or("?");
}

int keysLogged(const PhoneSimProcess& sim, std::uint32_t keysym)
{
    int count = 0;
    for (const QJsonObject& input : sim.inputs()) {
        count += input.value("kind") == QLatin1String("key") && input.value("ks").toInteger() == keysym
            && input.value("d").toInt() == 1;
    }
    return count;
}

TEST(WindowManagerTest, F11FillsTheScreenKeepsOtherKeysForThePhoneAndReturnsTheWindow)
{
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30" });
    ASSERT_TRUE(sim.isRunning());
    ManagedWindow w;
    ASSERT_NO_FATAL_FAILURE(connectOverWifi(w, sim));
    ConnectedView& connected = *w.window.contentView()->connectedView();
    const QRect before = w.window.geometry();
    const int lockResizes = connected.aspectLock()->resizeCount();
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));

    runXTool("xdotool", { "key", "F11" });
    const QRect screen = w.window.screen()->geometry();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.window.isFullScreen() && w.window.geometry() == screen; }, 5000))
        << w.window.width() << "x" << w.window.height();
    EXPECT_TRUE(windowState(w.window).contains("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_TRUE(connected.actions()->fullScreen()->isChecked());
    EXPECT_EQ(keysLogged(sim, 0xFFC8), 0); // F11 itself is not the phone's

    // Every other key still goes to the phone, Escape included.
    runXTool("xdotool", { "key", "a", "Escape" });
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return keysLogged(sim, 'a') == 1 && keysLogged(sim, 0xFF1B) == 1; }, 5000));
    QTest::qWait(600); // the aspect lock rests: the window stays as the screen
    EXPECT_TRUE(w.window.isFullScreen());
    EXPECT_EQ(w.window.geometry(), screen);

    runXTool("xdotool", { "key", "F11" });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.window.isFullScreen() && w.window.geometry() == before; }, 5000))
        << w.window.width() << "x" << w.window.height() << " at " << w.window.x() << "," << w.window.y();
    QTest::qWait(800); // and stays where it was: coming back is no resize by hand
    EXPECT_EQ(w.window.geometry(), before);
    EXPECT_EQ(connected.aspectLock()->resizeCount(), lockResizes);
    EXPECT_FALSE(connected.actions()->fullScreen()->isChecked());

    // The connection ends while the window fills the screen: the connect screen comes back
    // in the window as it was.
    runXTool("xdotool", { "key", "F11" });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window.isFullScreen(); }, 5000));
    w.session.disconnect();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !w.window.isFullScreen() && w.window.geometry() == before; }, 5000));
    EXPECT_FALSE(w.window.contentView()->showsConnectedView());
}

TEST(WindowManagerTest, AlwaysOnTopReachesTheWindowManagerAndNewWindowsRememberIt)
{
    Preferences::remove(WindowStaysOnTop::kPreferenceKey);
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30" });
    ASSERT_TRUE(sim.isRunning());
    ManagedWindow w;
    ASSERT_NO_FATAL_FAILURE(connectOverWifi(w, sim));
    QAction& onTop = *w.window.contentView()->connectedView()->actions()->alwaysOnTop();
    EXPECT_FALSE(windowState(w.window).contains("_NET_WM_STATE_ABOVE"));
    const WId native = w.window.winId();

    onTop.trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowState(w.window).contains("_NET_WM_STATE_ABOVE"); }, 3000))
        << windowState(w.window).toStdString();
    EXPECT_TRUE(w.window.isVisible()); // the same window, not one made anew
    EXPECT_EQ(w.window.winId(), native);
    EXPECT_EQ(Preferences::boolValue(WindowStaysOnTop::kPreferenceKey), true);
    {
        VitrelixWindow another(w.session, PasswordStore::inMemory("x"), {});
        another.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&another));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return windowState(another).contains("_NET_WM_STATE_ABOVE"); }, 3000))
            << windowState(another).toStdString();
    }

    onTop.trigger();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !windowState(w.window).contains("_NET_WM_STATE_ABOVE"); }, 3000));
    EXPECT_EQ(Preferences::boolValue(WindowStaysOnTop::kPreferenceKey), false);
    w.session.disconnect();
    Preferences::remove(WindowStaysOnTop::kPreferenceKey);
}

} // namespace
