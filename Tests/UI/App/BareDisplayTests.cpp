// Tests on an X server of their own with no window manager: the real pointer and keyboard
// (xdotool) reach the window, and nothing moves windows but the application itself.
#include "Session/VitrelSession.h"
#include "Support/PhoneRoute.h"
#include "Support/PrivateDisplay.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Chrome/ChromeLayer.h"
#include "UI/Chrome/ControlButton.h"
#include "UI/Chrome/ControlPanel.h"
#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/HeaderRow.h"
#include "UI/Chrome/MoreMenu.h"
#include "UI/Connect/ConnectScreen.h"
#include "UI/Input/InteractionView.h"
#include "UI/UITestSupport.h"
#include "UI/Viewer/ConnectedView.h"
#include "UI/Widgets/SegmentedControl.h"
#include "VNC/VNCConnectionRoute.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <gtest/gtest.h>

namespace {

QString number(qint64 value)
{
    return QString::number(value);
}

struct OpenWindow {
    OpenWindow()
        : window(session, PasswordStore::keychain(), {})
    {
        window.contentView()->refreshFields();
        window.move(100, 50);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(runXTool("xdotool", { "windowfocus", "--sync", number(qint64(window.winId())) }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 5000));
    }

    VitrelSession session;
    VitrelixWindow window;
};

TEST(BareDisplayTest, WithoutAWindowManagerTheWindowFollowsThePointer)
{
    OpenWindow w;
    ASSERT_FALSE(w.window.windowHandle()->startSystemMove()); // nobody to hand the move to

    HeaderBar& bar = *w.window.contentView()->headerRow()->bar();
    const QPoint start = w.window.pos();
    const QPoint onTheName = bar.mapToGlobal(QPoint(16, bar.height() / 2));
    drag(onTheName, onTheName + QPoint(60, 40));
    EXPECT_EQ(w.window.pos(), start + QPoint(60, 40));

    // The bar's button is a button, not a handle.
    const QPoint onTheButton = bar.button()->mapToGlobal(bar.button()->rect().center());
    drag(onTheButton, onTheButton + QPoint(50, 50));
    EXPECT_EQ(w.window.pos(), start + QPoint(60, 40));

    // The right edge and the bottom-left corner, by hand.
    const QRect before = w.window.geometry();
    const QPoint rightEdge = w.window.mapToGlobal(QPoint(w.window.width() - 2, 400));
    drag(rightEdge, rightEdge + QPoint(50, 0));
    EXPECT_EQ(w.window.geometry(), before.adjusted(0, 0, 50, 0));
    const QPoint corner = w.window.mapToGlobal(QPoint(1, w.window.height() - 2));
    drag(corner, corner + QPoint(-30, -20));
    EXPECT_EQ(w.window.geometry(), before.adjusted(-30, 0, 50, -20));
}

// Keeps a stopped process from staying stopped, whatever the test does.
struct Resume {
    qint64 pid;
    ~Resume() { ::kill(pid_t(pid), SIGCONT); }
};

TEST(BareDisplayTest, ClicksAndKeysWaitWhileTheSecretStoreIsSlow)
{
    removeStoredPassword();
    OpenWindow w;
    ConnectScreen& screen = *w.window.contentView()->connectScreen();
    // The cable with no phone on it: the attempt ends inside the call, and the button, which
    // is off while an attempt runs, is ready again for the click held back meanwhile. A
    // first press puts the error on the screen, so that nothing moves under that click.
    chooseSegment(*screen.routePicker(), int(VNCConnectionRoutes::all().indexOf(VNCConnectionRoute::usb)));
    typeInto(*screen.passwordField(), "first");
    click(*screen.connectButton());
    ASSERT_TRUE(w.session.lastError().has_value());
    QTest::qWait(100);
    screen.passwordField()->setFocus();

    const qint64 store = QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.secrets");
    ASSERT_GT(store, 0);
    const QPoint button = screen.connectButton()->mapToGlobal(screen.connectButton()->rect().center());
    QSignalSpy pressed(screen.connectButton(), &QPushButton::pressed);

    // The store stops answering; meanwhile the user clicks the button again and types.
    ASSERT_EQ(::kill(pid_t(store), SIGSTOP), 0);
    const Resume resume { store };
    QString textDuringSave;
    int pressesDuringSave = -1;
    QTimer::singleShot(200, [&] {
        // Blocking calls: processing events here would let the input in from the test's side.
        QProcess::execute("xdotool", { "type", "--delay", "30", "xyz" });
        QProcess::execute("xdotool", { "mousemove", number(button.x()), number(button.y()), "click", "1" });
        QTimer::singleShot(500, [&] {
            textDuringSave = screen.passwordField()->text();
            pressesDuringSave = int(pressed.count());
            ::kill(pid_t(store), SIGCONT);
        });
    });
    w.window.contentView()->saveAndConnect(); // returns once the store has answered

    EXPECT_EQ(textDuringSave, "first");
    EXPECT_EQ(pressesDuringSave, 0);
    EXPECT_EQ(storedPassword(), "first"); // the store's replies got through
    // Held back, not lost: the keys and the click arrive afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.passwordField()->text() == "firstxyz"; }, 5000))
        << screen.passwordField()->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pressed.count() == 1; }, 5000));
    w.session.disconnect();
}

} // namespace

// A connected window (TrollVNC to the simulator) that has the keyboard.
struct ConnectedWindow {
    ConnectedWindow()
        : route(Route::vnc)
        , window(route.session(), PasswordStore::inMemory("x"), {})
    {
        window.move(100, 50);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(route.connect());
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.contentView()->showsConnectedView(); }, 5000));
        EXPECT_TRUE(runXTool("xdotool", { "windowfocus", "--sync", number(qint64(window.winId())) }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 5000));
    }

    ContentView& content() { return *window.contentView(); }
    bool moveTo(QPoint at) // in the window; the pointer is real
    {
        const QPoint global = window.mapToGlobal(at);
        return runXTool("xdotool", { "mousemove", number(global.x()), number(global.y()) }).has_value();
    }

    PhoneRoute route;
    VitrelixWindow window;
};

TEST(BareDisplayTest, ChromeComesWithThePointerNearTheEdgesAndGoesWhenItLeaves)
{
    ConnectedWindow w;
    ASSERT_EQ(w.window.height(), 800);
    const auto chromeAfterMoveTo = [&](QPoint at) {
        EXPECT_TRUE(w.moveTo(at));
        QTest::qWait(120);
        return w.content().isChromeVisible();
    };
    struct Case {
        QPoint at;
        bool shown;
    };
    // x plays no part; the last case comes back in the middle after leaving.
    const Case cases[] = { { { 185, 400 }, false }, { { 10, 63 }, true }, { { 360, 64 }, false },
        { { 185, 705 }, true }, { { 30, 704 }, false }, { { 185, 2 }, true } };
    for (const Case& c : cases) {
        EXPECT_EQ(chromeAfterMoveTo(c.at), c.shown) << c.at.x() << "," << c.at.y();
    }
    EXPECT_FALSE(chromeAfterMoveTo({ 500, 2 })); // off the window to its right: gone
    EXPECT_FALSE(chromeAfterMoveTo({ 185, 400 })); // back in the middle: stays gone
    EXPECT_TRUE(chromeAfterMoveTo({ 185, 790 }));
    ChromeLayer& chrome = *w.content().connectedView()->chrome();
    EXPECT_TRUE(QTest::qWaitFor([&] { return chrome.opacity() == 1.0; }, 1000)); // faded in
}

TEST(BareDisplayTest, AfterThePanelAndItsMenuTheKeyboardStillReachesThePhone)
{
    ConnectedWindow w;
    ASSERT_TRUE(w.moveTo({ 185, 780 }));
    ControlPanel& panel = *w.content().connectedView()->chrome()->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isVisible(); }, 2000));
    const QPoint home = panel.buttons()[1]->mapTo(&w.window, panel.buttons()[1]->rect().center());
    const QPoint more = panel.moreButton()->mapTo(&w.window, panel.moreButton()->rect().center());

    ASSERT_TRUE(w.moveTo(home));
    ASSERT_TRUE(runXTool("xdotool", { "click", "1" }));
    ASSERT_TRUE(runXTool("xdotool", { "type", "b" }));
    ASSERT_TRUE(runXTool("xdotool", { "key", "Tab" }));
    const auto& r = w.route;
    EXPECT_EQ(w.route.arrived(6),
        (QList<QJsonObject> { r.key(0xFFCA, 1), r.key(0xFFCA, 0), r.key('b', 1), r.key('b', 0),
            r.key(0xFF09, 1), r.key(0xFF09, 0) }));

    // The menu opens, closes with Escape, and the keyboard is the phone's again. The menu
    // runs an event loop of its own while open: the keys come from one xdotool run.
    ASSERT_TRUE(w.moveTo(more));
    QSignalSpy opened(panel.moreMenu(), &QMenu::aboutToShow);
    QSignalSpy closed(panel.moreMenu(), &QMenu::aboutToHide);
    ASSERT_TRUE(
        runXTool("xdotool", { "click", "1", "sleep", "0.8", "key", "Escape", "sleep", "0.3", "type", "c" }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.count() == 1 && closed.count() == 1; }, 3000));
    // While the menu had the keyboard, the phone was told no modifier is held.
    EXPECT_EQ(w.route.arrived(5, 6),
        (QList<QJsonObject> {
            r.key(0xFFE1, 0), r.key(0xFFE3, 0), r.key(0xFFE9, 0), r.key('c', 1), r.key('c', 0) }));
    EXPECT_TRUE(w.content().connectedView()->overlay()->hasFocus());
}
