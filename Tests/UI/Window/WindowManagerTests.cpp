// Tests on an X server of their own with a real window manager (openbox): moving and
// resizing are the window manager's, started by the application.
#include "Settings/Preferences.h"
#include "Support/PhoneRoute.h"
#include "Support/PhoneSimProcess.h"
#include "Support/PrivateDisplay.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Chrome/ChromeLayer.h"
#include "UI/Chrome/ControlButton.h"
#include "UI/Chrome/ControlPanel.h"
#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/HeaderRow.h"
#include "UI/Chrome/MoreMenu.h"
#include "UI/Chrome/WindowButtons.h"
#include "UI/Connect/ConnectScreen.h"
#include "UI/UITestSupport.h"
#include "UI/Viewer/ConnectedView.h"
#include "UI/Viewer/ViewerActions.h"
#include "UI/Widgets/SegmentedControl.h"
#include "UI/Window/WindowAspectLock.h"
#include "UI/Window/WindowStaysOnTop.h"

#include <QAction>
#include <QApplication>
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

TEST(WindowManagerTest, AHeldEdgeIsLeftAloneAndOnReleaseTheHeightFollowsTheWidthOnce)
{
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30" });
    ASSERT_TRUE(sim.isRunning());
    ManagedWindow w;
    ContentView& content = *w.window.contentView();
    ASSERT_NO_FATAL_FAILURE(connectOverWifi(w, sim));
    const QRect before = w.window.geometry();
    const WindowAspectLock& lock = *content.connectedView()->aspectLock();
    const int lockResizes = lock.resizeCount();

    // The user drags the right edge, then rests with the button still held.
    const QPoint edge = w.window.mapToGlobal(QPoint(w.window.width() - 2, w.window.height() / 2));
    ASSERT_TRUE(runXTool("xdotool", { "mousemove", number(edge.x()), number(edge.y()), "mousedown", "1" }));
    QTest::qWait(150);
    for (int step = 1; step <= 4; ++step) {
        ASSERT_TRUE(runXTool("xdotool", { "mousemove", number(edge.x() + 20 * step), number(edge.y()) }));
        QTest::qWait(80);
    }
    const QRect dragged = before.adjusted(0, 0, 80, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window.geometry() == dragged; }, 3000))
        << w.window.width() << "x" << w.window.height();
    QTest::qWait(1200); // resting: the window stays as the user holds it
    EXPECT_EQ(w.window.geometry(), dragged) << w.window.width() << "x" << w.window.height();
    EXPECT_EQ(lock.resizeCount(), lockResizes);
    EXPECT_TRUE(lock.isInLiveResize());

    // Let go: the height follows the width once, the top edge stays.
    ASSERT_TRUE(runXTool("xdotool", { "mouseup", "1" }));
    const double aspect = 390.0 / 844.0;
    const auto expected = WindowAspectLock::resizedFrame(
        QRectF(dragged), QSizeF(dragged.size()), aspect, QRectF(w.window.screen()->availableGeometry()));
    ASSERT_TRUE(expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.window.geometry() == expected->toRect(); }, 3000))
        << "now " << w.window.width() << "x" << w.window.height() << " at " << w.window.x() << ","
        << w.window.y() << ", expected " << expected->width() << "x" << expected->height();
    QTest::qWait(1000);
    EXPECT_EQ(w.window.geometry(), expected->toRect());
    EXPECT_EQ(w.window.y(), before.y());
    EXPECT_EQ(lock.resizeCount(), lockResizes + 1);
    w.session.disconnect();
}

// The real pointer moved to `at` (global), with the event loop turning until it arrived.
void movePointer(QPoint at)
{
    ASSERT_TRUE(runXTool("xdotool", { "mousemove", number(at.x()), number(at.y()) }));
    QTest::qWait(120);
}

// The colour the X server shows at a global point.
QColor colourOnScreen(const QWidget& window, QPoint global)
{
    const QImage shot = window.screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
}

TEST(WindowManagerTest, TheChromeComesInLaidOutWithLiveButtonsOnTheActiveWindow)
{
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30" });
    ASSERT_TRUE(sim.isRunning());
    ManagedWindow w;
    ASSERT_NO_FATAL_FAILURE(connectOverWifi(w, sim));
    ConnectedView& connected = *w.window.contentView()->connectedView();
    ChromeLayer& chrome = *connected.chrome();
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    movePointer(w.window.mapToGlobal(QPoint(w.window.width() / 2, w.window.height() / 2)));
    ASSERT_FALSE(chrome.isVisible());

    // The pointer comes to the top, away from every bar: the chrome's first showing is
    // already in its place.
    movePointer(w.window.mapToGlobal(QPoint(w.window.width() - 20, 30)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isVisible() && chrome.opacity() > 0.99; }, 2000));
    const HeaderRow& row = *chrome.headerRow();
    const QWidget& bar = *row.bar();
    const WindowButtons& buttons = *row.windowButtons();
    EXPECT_EQ(bar.mapTo(&w.window, QPoint(0, 0)).y(), 7);
    EXPECT_EQ(buttons.mapTo(&w.window, QPoint(0, 0)).x(), 8);
    EXPECT_EQ(bar.mapTo(&w.window, QPoint(0, 0)).x(), 8 + 78);
    EXPECT_EQ(chrome.panel()->size(), chrome.panel()->sizeHint());
    EXPECT_GE(chrome.panel()->height(), 30);

    // The front window's buttons are coloured, read from the screen.
    const QPoint close = buttons.mapToGlobal(buttons.buttonRect(WindowButtons::Button::close).center());
    const auto isRed = [](QColor c) { return c.red() > 200 && c.green() < 140 && c.blue() < 140; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return isRed(colourOnScreen(w.window, close)); }, 1000))
        << colourOnScreen(w.window, close).name().toStdString();

    // A second window comes to the front: its buttons are coloured, the first one's grey.
    VitrelixWindow second(w.session, PasswordStore::inMemory("x"), {});
    second.move(w.window.pos() + QPoint(w.window.width() + 20, 0));
    second.show();
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.contentView()->showsConnectedView(); }, 3000));
    ChromeLayer& secondChrome = *second.contentView()->connectedView()->chrome();
    // Its chrome as the pointer at the top would bring it (the hover itself is the first
    // window's part above).
    second.contentView()->setChromeVisible(true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return secondChrome.isVisible() && secondChrome.opacity() > 0.99; }, 2000));
    // Read where the button is now: the window manager may still be placing the window.
    const WindowButtons& secondButtons = *secondChrome.headerRow()->windowButtons();
    // From the window's own frame: a window just placed may not know yet where the window
    // manager put it, and then mapToGlobal() answers in its own coordinates.
    const auto secondClose = [&] {
        return second.geometry().topLeft()
            + secondButtons.mapTo(&second, secondButtons.buttonRect(WindowButtons::Button::close).center());
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return isRed(colourOnScreen(second, secondClose())); }, 3000))
        << colourOnScreen(second, secondClose()).name().toStdString();
    w.window.contentView()->setChromeVisible(true); // the first window's chrome, as a hover would
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isRed(colourOnScreen(w.window, close)); }, 3000))
        << colourOnScreen(w.window, close).name().toStdString();
    w.session.disconnect();
}

// Whether the window has (about) the shape of a phone screen of `size`.
bool hasShape(const QWidget& window, QSizeF size)
{
    const double aspect = double(window.width()) / std::max(window.height(), 1);
    return std::abs(aspect - size.width() / size.height()) <= WindowAspectLock::kTolerance;
}

TEST(WindowManagerTest, ATurningPhoneReshapesTheWindowWhileItsScreenChangesAndAfterFullScreen)
{
    // A screen that changes in every picture: VNC tells the phone's size with each of them.
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30", "--churn", "--rotate-every", "4" });
    ASSERT_TRUE(sim.isRunning());
    ManagedWindow w;
    ContentView& content = *w.window.contentView();
    chooseSegment(*content.connectScreen()->routePicker(), 1);
    typeInto(*content.connectScreen()->hostField(), "127.0.0.1");
    typeInto(*content.connectScreen()->portField(), number(sim.rfbPort()));
    typeInto(*content.connectScreen()->passwordField(), sim.password());
    click(*content.connectScreen()->connectButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return content.showsConnectedView(); }, 15'000));

    const QSizeF landscape(844, 390);
    const QSizeF portrait(390, 844);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.session.remoteSize() == landscape; }, 10'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasShape(w.window, landscape); }, 2000))
        << w.window.width() << "x" << w.window.height();

    // Full screen while the phone turns back; leaving it, the window takes the new shape.
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    runXTool("xdotool", { "key", "F11" });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window.isFullScreen(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.session.remoteSize() == portrait; }, 6000));
    runXTool("xdotool", { "key", "F11" });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window.isFullScreen(); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasShape(w.window, portrait); }, 2500))
        << w.window.width() << "x" << w.window.height();
    w.session.disconnect();
}

TEST(WindowManagerTest, ASwipeFromTheNativePicturesEdgeIsATouchTheBandBesideItResizes)
{
    PhoneRoute route(Route::native, { 390, 844 });
    ASSERT_TRUE(route.connect());
    VitrelixWindow window(route.session(), PasswordStore::inMemory("x"), {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ConnectedView* connected = window.contentView()->connectedView();
    ASSERT_TRUE(connected && connected->nativeCanvas());
    QTest::qWait(800); // placed, and at the phone's aspect
    const QRect before = window.geometry();
    const QRect picture = connected->pictureRect();

    // The phone's home gesture: up from the picture's last row, at the window's bottom.
    const int skip = int(route.simulator().inputs().size());
    const QPoint start = window.mapToGlobal(QPoint(picture.center().x(), picture.bottom()));
    drag(start, start - QPoint(0, 300), 6);
    const QList<QJsonObject> touches = route.arrived(2, skip);
    ASSERT_GE(touches.size(), 2);
    EXPECT_EQ(touches.first().value("phase").toString(), "down");
    EXPECT_GT(touches.first().value("y").toDouble(), 844 - 5);
    EXPECT_EQ(touches.last().value("phase").toString(), "up");
    QTest::qWait(300);
    EXPECT_EQ(window.geometry(), before);

    // Beside the picture, the band still resizes the window.
    const QPoint edge = window.mapToGlobal(QPoint(window.width() - 2, window.height() / 2));
    drag(edge, edge + QPoint(60, 0), 4);
    // (The height then follows, within the screen: the width may shrink back a little.)
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.width() > before.width(); }, 3000)) << window.width();
    route.session().disconnect();
}

// Whether the widget a person sees at the centre of `widget` is that widget, all of it
// inside its window.
bool reachable(const QWidget& widget)
{
    const QRect inWindow(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
    const QPoint centre = widget.mapToGlobal(widget.rect().center());
    return widget.isVisible() && widget.window()->rect().contains(inWindow)
        && QApplication::widgetAt(centre) == &widget;
}

TEST(WindowManagerTest, NarrowWindowsKeepTheHeaderButtonAndThePanelWithinReach)
{
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30" });
    ASSERT_TRUE(sim.isRunning());
    ManagedWindow w;
    ContentView& content = *w.window.contentView();
    const QString id = number(qint64(w.window.winId()));
    for (const QSize size : { QSize(200, 300), QSize(130, 200) }) {
        SCOPED_TRACE(size.width());
        runXTool("xdotool", { "windowsize", id, number(size.width()), number(size.height()) });
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.window.size() == size; }, 3000)) << w.window.width();
        QTest::qWait(100);
        EXPECT_TRUE(reachable(*content.headerRow()->bar()->button()));
    }

    runXTool("xdotool", { "windowsize", id, "250", "540" });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window.size() == QSize(250, 540); }, 3000));
    ASSERT_NO_FATAL_FAILURE(connectOverWifi(w, sim));
    ChromeLayer& chrome = *content.connectedView()->chrome();
    movePointer(w.window.mapToGlobal(QPoint(w.window.width() / 2, w.window.height() - 70)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isVisible() && chrome.opacity() > 0.99; }, 2000));
    EXPECT_TRUE(reachable(*chrome.headerRow()->bar()->button()));
    for (ControlButton* button : chrome.panel()->buttons()) {
        EXPECT_TRUE(reachable(*button)) << button->toolTip().toStdString();
    }
    w.session.disconnect();
}

TEST(WindowManagerTest, TheMoreButtonLetsGoOfItsHighlightWhenItsMenuCloses)
{
    PhoneSimProcess sim({ "--size", "390x844", "--fps", "30" });
    ASSERT_TRUE(sim.isRunning());
    ManagedWindow w;
    ASSERT_NO_FATAL_FAILURE(connectOverWifi(w, sim));
    ChromeLayer& chrome = *w.window.contentView()->connectedView()->chrome();
    ControlPanel& panel = *chrome.panel();
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    const QPoint more = panel.moreButton()->mapToGlobal(panel.moreButton()->rect().center());
    movePointer(more - QPoint(0, 40));
    movePointer(more);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isVisible() && chrome.opacity() > 0.99; }, 2000));
    // One run of xdotool: the open menu runs an event loop of its own until it closes.
    bool menuShown = false;
    QObject::connect(panel.moreMenu(), &QMenu::aboutToShow, [&] { menuShown = true; });
    ASSERT_TRUE(runXTool("xdotool", { "click", "1", "sleep", "0.6", "key", "Escape" }));
    EXPECT_TRUE(menuShown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.moreMenu()->isVisible(); }, 2000));
    // The pointer goes on to the picture's bottom band, off every button: the chrome stays.
    movePointer(QPoint(w.window.mapToGlobal(QPoint(20, 0)).x(), more.y() - 40));
    QTest::qWait(300);
    ASSERT_TRUE(chrome.isVisible());

    // The "更多" button looks like its untouched neighbours: the same colour in the corner of
    // the highlight's shape.
    const auto cornerColour = [&](const QWidget& button) {
        return colourOnScreen(w.window, button.mapToGlobal(QPoint(4, button.height() / 2)));
    };
    const QColor plain = cornerColour(*panel.buttons().at(1));
    const QColor shown = cornerColour(*panel.moreButton());
    EXPECT_LE(std::abs(plain.lightness() - shown.lightness()), 3)
        << plain.name().toStdString() << " " << shown.name().toStdString();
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
