/*
 * Drives the connect screen of a real window the way a person would, and checks what it shows,
 * what it stores and what it logs. ConnectWindow opens a session and window, and SetUp clears the
 * stored password, host, port and route first, so each test begins with nothing remembered. Tests
 * type with typeInto, pick routes with chooseSegment and press with click. They then read
 * ContentView state, the screen's widgets, the header, Preferences and logMessages. Layout tests
 * resize the window and use the helpers in the middle of the file to scroll and to check that
 * every visible part shows whole. To stop an attempt, the tests use fake USB tools that report no
 * phone, a port where nothing listens, or a local server that never answers.
 */
#include "Platform/LoopbackPort.h"
#include "Session/VitrelSession.h"
#include "Settings/Preferences.h"
#include "Support/FakeUSBTools.h"
#include "Support/RouteReports.h"
#include "Support/TestSupport.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/HeaderRow.h"
#include "UI/Connect/ConnectScreen.h"
#include "UI/UITestSupport.h"
#include "UI/Widgets/PhraseLabel.h"
#include "UI/Widgets/ProgressSpinner.h"
#include "UI/Widgets/SegmentedControl.h"
#include "UI/Widgets/Style.h"
#include "VNC/VNCConnectionSettings.h"
#include "VNC/VNCCredentials.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A window on the connect screen, as the application opens it.
struct ConnectWindow {
    // Declares session before window so that the session is fully built when the window's
    // initializer is given it. The configuration defaults to empty, and the tests that need fake
    // USB tools pass their own.
    explicit ConnectWindow(VitrelSession::Configuration configuration = {})
        : session(std::move(configuration))
        , window(session, PasswordStore::keychain(), {})
    {
        // Fills the fields from Preferences and the password store. The refresh test reads stored
        // values right after construction and relies on this call.
        window.contentView()->refreshFields();
        window.show();
        // Waits for exposure so that isVisible, sizes and mapped positions reflect a real
        // on-screen window, not an unshown one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ContentView& content() { return *window.contentView(); }
    ConnectScreen& screen() { return *content().connectScreen(); }
    HeaderBar& header() { return *content().headerRow()->bar(); }

    // Members are destroyed in reverse order, so the window goes before the session it was built
    // with.
    VitrelSession session;
    VitrelixWindow window;
};

class ConnectScreenTest : public ::testing::Test {
protected:
    // Runs before every test, and the remembered-hint test also calls it by hand between its
    // cases.
    void SetUp() override
    {
        removeStoredPassword();
        // Only these three settings keys are cleared; the screen reads the host, port and route
        // from them.
        for (const QString& key : { VNCConnectionSettings::kHostKey, VNCConnectionSettings::kPortKey,
                 VNCConnectionSettings::kRouteKey }) {
            Preferences::remove(key);
        }
    }
};

TEST_F(ConnectScreenTest, FirstStartWithNothingStoredWaitsForAPasswordOnTheCable)
{
    ConnectWindow w;
    ConnectScreen& screen = w.screen();

    EXPECT_EQ(w.window.windowTitle(), "Vitrelix");
    // These are the default and minimum sizes; the layout test later covers 370×800 and 120×120
    // among its sizes.
    EXPECT_EQ(w.window.size(), QSize(370, 800));
    EXPECT_EQ(w.window.minimumSize(), QSize(120, 120));
    EXPECT_TRUE(w.window.windowFlags() & Qt::FramelessWindowHint);

    // With nothing stored the route is the cable and the port field shows 5901, while the host and
    // password stay empty.
    EXPECT_EQ(w.content().connectionRoute(), VNCConnectionRoute::usb);
    EXPECT_EQ(w.content().vncHost(), "");
    EXPECT_EQ(w.content().vncPort(), "5901");
    EXPECT_EQ(w.content().vncPassword(), "");

    EXPECT_EQ(screen.routePicker()->count(), 2);
    // Segment 0 is the cable route. Later tests find a route's segment with
    // VNCConnectionRoutes::all().indexOf, so this order must match.
    EXPECT_EQ(screen.routePicker()->currentIndex(), 0);
    EXPECT_EQ(screen.routePicker()->accessibleName(), "连接方式");
    EXPECT_FALSE(screen.addressRow()->isVisible());
    EXPECT_EQ(screen.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(screen.passwordField()->placeholderText(), "TrollVNC 完全访问密码（仅首次填写）");
    EXPECT_EQ(screen.hostField()->placeholderText(), "iPhone IP，例如 192.168.1.x");
    EXPECT_EQ(screen.portField()->placeholderText(), "5901");
    EXPECT_EQ(screen.portField()->width(), 78);
    EXPECT_EQ(screen.connectButton()->text(), "低延迟连接");
    // The button is off until a password exists, because on the cable the password is the only
    // requirement.
    EXPECT_FALSE(screen.connectButton()->isEnabled());
    // Nothing is remembered yet, so the hint does not say so.
    EXPECT_EQ(screen.routeHint()->text(), "插线、解锁并信任 iPhone 后直接点\u201c低延迟连接\u201d。");
    EXPECT_EQ(screen.messageLine()->text(), "只在受信任的本地网络使用。");
    EXPECT_EQ(
        screen.messageLine()->palette().color(QPalette::WindowText), Style::secondary(screen.palette()));
    EXPECT_EQ(w.header().statusText(), "未连接");
    EXPECT_EQ(w.header().buttonCaption(), "关闭");

    typeInto(*screen.passwordField(), "secret");
    EXPECT_EQ(w.content().vncPassword(), "secret");
    EXPECT_TRUE(screen.connectButton()->isEnabled());

    // The texts of the screen, each where it belongs.
    QStringList texts;
    for (const QLabel* label : screen.findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains("连接 TrollVNC"));
    EXPECT_TRUE(texts.contains("连接后画面会直接显示在这个窗口内。"));
    EXPECT_TRUE(texts.contains("连接方式"));

    // Segment 1 is Wi‑Fi. It reveals the address row and swaps the hint to the Wi‑Fi advice.
    chooseSegment(*screen.routePicker(), 1);
    EXPECT_EQ(w.content().connectionRoute(), VNCConnectionRoute::wifi);
    EXPECT_TRUE(screen.addressRow()->isVisible());
    EXPECT_EQ(screen.routeHint()->text(), "请使用手机 TrollVNC 显示的 IP 和端口。");
}

TEST_F(ConnectScreenTest, ConnectButtonFollowsPasswordRouteAndHost)
{
    struct Case {
        VNCConnectionRoute route;
        QString host;
        QString password;
        bool enabled;
    };
    const Case cases[] = {
        { VNCConnectionRoute::usb, "", "", false },
        { VNCConnectionRoute::usb, "", "p", true }, // the host plays no part on the cable
        { VNCConnectionRoute::wifi, "", "p", false }, { VNCConnectionRoute::wifi, "   ", "p", false },
        { VNCConnectionRoute::wifi, " 10.0.0.2 ", "p", true },
        { VNCConnectionRoute::wifi, "10.0.0.2", "", false },
        { VNCConnectionRoute::usb, "10.0.0.2", " ", true }, // a blank password is a password
    };
    ConnectWindow w;
    ConnectScreen& screen = w.screen();
    // One window serves every case. Each case rewrites the route, host and password, so no value
    // from an earlier row leaks into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("route %1, host \"%2\", password \"%3\"")
                         .arg(VNCConnectionRoutes::rawValue(c.route), c.host, c.password)
                         .toStdString());
        // Checks the static rule directly before checking that the widgets apply the same rule.
        EXPECT_EQ(ContentView::connectEnabled(c.password, c.route, c.host), c.enabled);
        // The same through the widgets: the route first, so that the host field shows.
        chooseSegment(*screen.routePicker(), int(VNCConnectionRoutes::all().indexOf(c.route)));
        typeInto(*screen.hostField(), c.host);
        typeInto(*screen.passwordField(), c.password);
        EXPECT_EQ(screen.connectButton()->isEnabled(), c.enabled);
        EXPECT_EQ(screen.addressRow()->isVisible(), c.route == VNCConnectionRoute::wifi);
    }
    // Line breaks count as white space too (they cannot be typed into the field).
    EXPECT_FALSE(ContentView::connectEnabled("p", VNCConnectionRoute::wifi, "\n\t \r\n"));
}

TEST_F(ConnectScreenTest, TheRoutePickerIsCentredAtEveryWidth)
{
    ConnectWindow w;
    // Covers the default width, an odd width and a wide one, so centring is checked with both even
    // and odd halves.
    for (const int width : { 370, 527, 800 }) {
        SCOPED_TRACE(width);
        w.window.resize(width, 800);
        QTest::qWait(50); // the layout settles in the event loop
        // Measures the picker's parent row, because the row is what the layout centres.
        const QWidget& row = *w.screen().routePicker()->parentWidget();
        const QRect onWindow(row.mapTo(&w.window, QPoint(0, 0)), row.size());
        EXPECT_LE(onWindow.width(), 300);
        EXPECT_GT(onWindow.width(), 150); // not shrunk to nothing
        // QRect::center rounds down because right is left+width−1. For left 35 and width 300,
        // right is 334 and center is 184, so adding 0.5 gives 184.5 against 370/2 = 185.
        EXPECT_NEAR(onWindow.center().x() + 0.5, width / 2.0, 1.0);
    }
}

TEST_F(ConnectScreenTest, WifiPortIsADecimalNumberOrElse5901)
{
    // Only plain ASCII digits, with at most one leading '+', in 0…65535 are accepted; everything
    // else falls back to 5901. So "-0" gives 0 but "-1" gives 5901, leading zeros are allowed, and
    // any white space, hex, out-of-range value or non-ASCII digit falls back.
    const std::pair<QString, int> cases[] = {
        { "", 5901 }, { "5902", 5902 }, { "+5902", 5902 }, { "-0", 0 }, { "0", 0 }, { "65535", 65535 },
        { "65536", 5901 }, { "70000", 5901 }, { "-1", 5901 }, { "59 01", 5901 }, { " 5901", 5901 },
        { "5902 ", 5901 }, { "0x10", 5901 }, { "+", 5901 }, { "++5902", 5901 }, { "00005902", 5902 },
        { "99999999999999999999999", 5901 }, { "5902\n", 5901 }, { "5902\r\n", 5901 }, { "\n5902", 5901 },
        { QStringLiteral("\u0665\u0669\u0660\u0662"), 5901 }, // Arabic-Indic digits
        { QStringLiteral("\uFF15\uFF19\uFF10\uFF12"), 5901 }, // full-width digits
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(ContentView::portNumber(text), port) << text.toStdString();
    }

    // What the session is given, from what was typed.
    ConnectWindow w;
    typeInto(*w.screen().passwordField(), "p");
    chooseSegment(*w.screen().routePicker(), 1);
    typeInto(*w.screen().hostField(), "127.0.0.1");
    // For each typed port, the test presses connect and looks in the log for the host:port the
    // session was given. It then checks that the stored preference keeps the raw text, even when
    // the port used was the fallback.
    for (const auto& [typed, logged] : { std::pair<QString, QString> { "", "127.0.0.1:5901" },
             { "+5902", "127.0.0.1:5902" }, { "70000", "127.0.0.1:5901" } }) {
        typeInto(*w.screen().portField(), typed);
        click(*w.screen().connectButton());
        EXPECT_TRUE(logMessages().contains("连接尝试：Wi\u2011Fi 路线，" + logged)) << typed.toStdString();
        EXPECT_EQ(Preferences::textValue(VNCConnectionSettings::kPortKey), typed); // stored as typed
        // Ends the attempt so that the next pass can press the button again.
        w.session.disconnect();
    }
}

TEST_F(ConnectScreenTest, RefreshTakesTheStoredSettingsAndKeepsATypedPassword)
{
    VNCConnectionSettings::save("10.1.2.3", "5999", VNCConnectionRoute::wifi);
    // VNCCredentials::save returns a false value when it succeeds, which is why the call is
    // wrapped in ASSERT_FALSE.
    ASSERT_FALSE(VNCCredentials::save("stored-pass"));
    ConnectWindow w;
    EXPECT_EQ(w.content().vncHost(), "10.1.2.3");
    EXPECT_EQ(w.content().vncPort(), "5999");
    EXPECT_EQ(w.content().connectionRoute(), VNCConnectionRoute::wifi);
    EXPECT_EQ(w.content().vncPassword(), "stored-pass");
    EXPECT_EQ(w.screen().hostField()->text(), "10.1.2.3");
    EXPECT_EQ(w.screen().portField()->text(), "5999");
    EXPECT_EQ(w.screen().passwordField()->text(), "stored-pass");
    EXPECT_EQ(w.screen().routePicker()->currentIndex(), 1);

    // A typed password stays; host, port and route come back from the store.
    typeInto(*w.screen().passwordField(), "typed-pass");
    typeInto(*w.screen().hostField(), "10.0.0.99");
    chooseSegment(*w.screen().routePicker(), 0);
    // Stores an empty port. The check below shows that an empty stored port stays empty, while a
    // port removed from the store shows 5901.
    VNCConnectionSettings::save("10.7.7.7", "", VNCConnectionRoute::wifi);
    // The typed host and route are overwritten from the store, but the typed password survives
    // because it is not empty.
    w.content().refreshFields();
    EXPECT_EQ(w.content().vncPassword(), "typed-pass");
    EXPECT_EQ(w.content().vncHost(), "10.7.7.7");
    EXPECT_EQ(w.content().vncPort(), "");
    EXPECT_EQ(w.content().connectionRoute(), VNCConnectionRoute::wifi);
    EXPECT_EQ(w.screen().hostField()->text(), "10.7.7.7");

    // An emptied password is filled from the store again.
    typeInto(*w.screen().passwordField(), "");
    w.content().refreshFields();
    EXPECT_EQ(w.screen().passwordField()->text(), "stored-pass");

    // Without a stored port, the field shows the default.
    Preferences::remove(VNCConnectionSettings::kPortKey);
    w.content().refreshFields();
    EXPECT_EQ(w.content().vncPort(), "5901");
}

// What a person sees of the screen and can use: its texts, fields, picker and button.
QList<QWidget*> visibleParts(ConnectScreen& screen)
{
    QList<QWidget*> parts;
    for (QWidget* child : screen.findChildren<QWidget*>()) {
        const bool part = qobject_cast<QLabel*>(child) || qobject_cast<QLineEdit*>(child)
            || qobject_cast<QPushButton*>(child) || qobject_cast<SegmentedControl*>(child);
        if (part && child->isVisible()) {
            parts.append(child);
        }
    }
    return parts;
}

// Returns the part's rectangle in the screen's coordinates by mapping its origin, so parts nested
// at different depths can be compared.
QRect onScreen(QWidget& part, ConnectScreen& screen)
{
    return QRect(part.mapTo(&screen, QPoint(0, 0)), part.size());
}

// The part of the screen that shows the page: the scroll area's viewport, if there is one.
QRect visibleArea(ConnectScreen& screen)
{
    if (const auto* scroll = screen.findChild<QScrollArea*>()) {
        return QRect(scroll->viewport()->mapTo(&screen, QPoint(0, 0)), scroll->viewport()->size());
    }
    return screen.rect();
}

// A turn of the mouse wheel down over the screen, where a person scrolls.
void wheelDown(ConnectScreen& screen)
{
    QWidget* over = &screen;
    if (auto* scroll = screen.findChild<QScrollArea*>()) {
        over = scroll->viewport();
    }
    const QPointF at = QRectF(over->rect()).center();
    QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &wheel);
}

// Waits up to two seconds for the window manager to apply the size before giving the layout time
// to settle.
void resizeWindow(ConnectWindow& w, QSize size)
{
    w.window.resize(size);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.window.size() == size; }, 2000));
    QTest::qWait(50); // the layout settles in the event loop
}

// Nothing overlaps, nothing sticks out at the sides, every text shows whole.
void expectEverythingShowsWhole(ConnectScreen& screen)
{
    const QList<QWidget*> parts = visibleParts(screen);
    for (QWidget* part : parts) {
        const QRect rect = onScreen(*part, screen);
        const std::string name = part->metaObject()->className()
            + (qobject_cast<QLabel*>(part) ? " \"" + qobject_cast<QLabel*>(part)->text().toStdString() + "\""
                                           : std::string());
        // Only the sides are checked; the height may run past the viewport because the screen
        // scrolls.
        EXPECT_GE(rect.left(), 0) << name;
        EXPECT_LE(rect.right(), visibleArea(screen).right()) << name;
        if (const auto* label = qobject_cast<QLabel*>(part)) {
            // A wrapped label needs at least the height it asks for at its current width; a
            // single-line label needs its full size hint in both directions.
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
            } else {
                EXPECT_GE(label->width(), label->sizeHint().width()) << name;
                EXPECT_GE(label->height(), label->sizeHint().height()) << name;
            }
        }
        for (QWidget* other : parts) {
            // Skips pairs where one part contains the other, since a child always lies inside its
            // parent's rectangle.
            if (other != part && !part->isAncestorOf(other) && !other->isAncestorOf(part)) {
                EXPECT_FALSE(rect.intersects(onScreen(*other, screen)))
                    << name << " overlaps " << other->metaObject()->className();
            }
        }
    }
}

// Scrolls with the wheel until the whole button shows; whether it does.
bool scrollTo(ConnectScreen& screen, QWidget& button)
{
    // Gives up after 40 turns, waiting 10 ms after each so the scroll area can move, and returns
    // false if the button still does not fit.
    for (int turn = 0; turn < 40 && !visibleArea(screen).contains(onScreen(button, screen)); ++turn) {
        wheelDown(screen);
        QTest::qWait(10);
    }
    return visibleArea(screen).contains(onScreen(button, screen));
}

TEST_F(ConnectScreenTest, TheRememberedSentenceShowsOnlyWhatIsStored)
{
    const QString cable = "插线、解锁并信任 iPhone 后直接点\u201c低延迟连接\u201d。";
    const QString wifi = "请使用手机 TrollVNC 显示的 IP 和端口。";
    struct Case {
        bool password;
        QString host;
        VNCConnectionRoute route;
        QString hint;
    };
    const Case cases[] = {
        { false, "", VNCConnectionRoute::usb, cable },
        { true, "", VNCConnectionRoute::usb, "已记住数据线连接。" + cable },
        { false, "", VNCConnectionRoute::wifi, wifi },
        { true, "", VNCConnectionRoute::wifi, wifi }, // a password is not an address
        { false, "10.0.0.5", VNCConnectionRoute::wifi, "已记住此 Wi\u2011Fi 地址。" + wifi },
        { false, "10.0.0.5", VNCConnectionRoute::usb, cable }, // nor an address a password
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint.toStdString());
        // All cases run in one test body, so SetUp is called by hand to clear the store before
        // each case.
        SetUp();
        if (c.password) {
            ASSERT_FALSE(VNCCredentials::save("stored-pass"));
        }
        // The host is saved even for the cable row, which shows that a stored address alone does
        // not change the cable hint.
        VNCConnectionSettings::save(c.host, "5901", c.route);
        ConnectWindow w;
        EXPECT_EQ(w.screen().routeHint()->text(), c.hint);
    }

    // Once the button stored them, the hint says so.
    SetUp();
    FakeUSBTools tools;
    tools.setDevices(""); // no phone on the cable: the attempt ends at once
    VitrelSession::Configuration configuration;
    configuration.tools = tools.locations();
    ConnectWindow w(configuration);
    typeInto(*w.screen().passwordField(), "typed-pass");
    // With no phone reported the attempt fails at once, but the password and route have already
    // been stored, so the cable hint gains its remembered sentence.
    click(*w.screen().connectButton());
    EXPECT_EQ(w.screen().routeHint()->text(), "已记住数据线连接。" + cable);
    chooseSegment(*w.screen().routePicker(), 1);
    typeInto(*w.screen().hostField(), " 127.0.0.1 ");
    // A port picked as free has no listener, so this Wi‑Fi attempt fails too. Disconnecting then
    // ends it before the hint is read.
    typeInto(*w.screen().portField(), QString::number(LoopbackPort::pickFree())); // nothing listens
    click(*w.screen().connectButton());
    w.session.disconnect();
    EXPECT_EQ(w.screen().routeHint()->text(), "已记住此 Wi\u2011Fi 地址。" + wifi);
}

TEST_F(ConnectScreenTest, EveryAllowedWindowSizeShowsEachTextWholeAndTheButtonWithinReach)
{
    FakeUSBTools tools;
    tools.setDevices(""); // no phone on the cable: a press ends in an error at once
    VitrelSession::Configuration configuration;
    configuration.tools = tools.locations();
    ConnectWindow w(configuration);
    ConnectScreen& screen = w.screen();
    typeInto(*screen.passwordField(), "p");
    chooseSegment(*screen.routePicker(), 1);
    typeInto(*screen.hostField(), "192.168.1.20");

    // Runs from the minimum size through narrow, default and landscape shapes, each with both
    // routes.
    const QSize sizes[] = { { 120, 120 }, { 200, 300 }, { 260, 500 }, { 370, 800 }, { 700, 480 } };
    for (const QSize size : sizes) {
        for (const VNCConnectionRoute route : VNCConnectionRoutes::all()) {
            SCOPED_TRACE(QStringLiteral("%1×%2 %3")
                             .arg(QString::number(size.width()), QString::number(size.height()),
                                 VNCConnectionRoutes::rawValue(route))
                             .toStdString());
            resizeWindow(w, size);
            // The picker may have scrolled away at the last size: back to the top first.
            if (auto* scroll = screen.findChild<QScrollArea*>()) {
                // Scrolls back so the picker can be used; the ASSERT below stops the case if it
                // still cannot be reached.
                scroll->ensureWidgetVisible(screen.routePicker());
            }
            ASSERT_TRUE(visibleArea(screen).contains(onScreen(*screen.routePicker(), screen)));
            chooseSegment(*screen.routePicker(), int(VNCConnectionRoutes::all().indexOf(route)));
            QTest::qWait(20);
            expectEverythingShowsWhole(screen);
            QPushButton& button = *screen.connectButton();
            ASSERT_TRUE(scrollTo(screen, button));
            // Only the cable route is pressed, because the fake tools that report no phone make
            // that press end at once in a known error.
            if (route == VNCConnectionRoute::usb) {
                // The press reaches the button, and the error it brings shows whole too.
                click(button);
                // The error must be the no-device one, which proves the click reached the button
                // after scrolling.
                EXPECT_EQ(w.session.lastError(), localizedDescription(USBMuxBridgeError::noDevice));
                EXPECT_EQ(button.text(), "低延迟连接"); // the attempt has ended
                EXPECT_TRUE(button.isEnabled());
                QTest::qWait(20);
                expectEverythingShowsWhole(screen);
            }
        }
    }
}

TEST_F(ConnectScreenTest, AnAttemptUnderWayShowsOnTheButtonAndTheHeaderAbandonsIt)
{
    // A server that takes the connection and never says a word.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> accepted;
    // Keeps each accepted socket open and silent, so the attempt can neither finish nor fail while
    // the test looks at it.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            accepted.append(socket);
        }
    });
    removeLogFolder();
    ConnectWindow w;
    ConnectScreen& screen = w.screen();
    chooseSegment(*screen.routePicker(), 1);
    typeInto(*screen.hostField(), "127.0.0.1");
    typeInto(*screen.portField(), QString::number(silent.serverPort()));
    typeInto(*screen.passwordField(), "p");
    QPushButton& button = *screen.connectButton();
    click(button);

    // Waits for the first connection, then pauses so the client can open every connection it is
    // going to make.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !accepted.isEmpty(); }, 5000));
    QTest::qWait(300);
    const qsizetype connections = accepted.size(); // the client's probe, then its own
    EXPECT_EQ(button.text(), "正在连接…");
    EXPECT_FALSE(button.isEnabled());
    const auto* spinner = button.findChild<ProgressSpinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    // The spinner must sit inside the button's own rectangle, not spill past it.
    EXPECT_TRUE(button.rect().contains(spinner->geometry()));
    // While an attempt runs, the header still reads "not connected" and its button is the one that
    // abandons the attempt.
    EXPECT_EQ(w.header().statusText(), "未连接");
    EXPECT_EQ(w.header().buttonCaption(), "关闭");

    // Pressing again, with the mouse or with Return, starts no second attempt.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    QTest::keyClick(screen.passwordField(), Qt::Key_Return);
    QTest::qWait(300);
    // No new socket and only one logged attempt show that neither the mouse press nor Return began
    // a second attempt.
    EXPECT_EQ(accepted.size(), connections);
    const QStringList attempts = logMessages().filter(QRegularExpression("^连接尝试"));
    EXPECT_EQ(attempts.size(), 1) << attempts.join(" | ").toStdString();

    // "关闭" abandons it: the button is back, and the attempt ends without a word.
    click(*w.header().button());
    EXPECT_EQ(button.text(), "低延迟连接");
    EXPECT_TRUE(button.isEnabled());
    EXPECT_FALSE(spinner->isVisible());
    // Waits up to ten seconds for every server-side socket to see the client close, so no
    // connection is left over from the abandoned attempt.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(accepted.begin(), accepted.end(),
                [](QTcpSocket* socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
        },
        10'000));
    QTest::qWait(300);
    // Abandoning is not a failure: no error is set and the advice line is unchanged.
    EXPECT_EQ(w.session.lastError(), std::nullopt);
    EXPECT_EQ(screen.messageLine()->text(), "只在受信任的本地网络使用。");
    EXPECT_EQ(button.text(), "低延迟连接");
}

TEST_F(ConnectScreenTest, LinesBreakBetweenPhrasesAndTheErrorIsAsLargeAsTheBody)
{
    ConnectWindow w;
    ConnectScreen& screen = w.screen();
    // The longest line the screen shows: a failure as the VNC client words it.
    const QString failure = "已连通但 VNC 握手或密码验证失败。请确认手机端 TrollVNC "
                            "服务已开启、填写的是\u201c完全访问密码\u201d，且未开启\u201c仅查看\u201d。";
    // Puts the longest failure text into the message line without any network, so line breaking
    // can be checked on it.
    RouteReports::vncState(w.session, false, failure);
    ASSERT_EQ(screen.messageLine()->text(), failure);
    EXPECT_GE(QFontInfo(screen.messageLine()->font()).pixelSize(),
        QFontInfo(Style::font(Style::TextStyle::body)).pixelSize());
    EXPECT_EQ(screen.messageLine()->palette().color(QPalette::WindowText), Style::red(screen.palette()));

    // Closing punctuation must never start a line, and opening punctuation must never end one.
    const QString closing = QStringLiteral("。，、：；！？\u201d）");
    const QString opening = QStringLiteral("\u201c（");
    const auto isHan = [](QChar c) { return c.script() == QChar::Script_Han; };
    int labelsSeen = 0;
    for (const int width : { 120, 160, 200, 240, 300, 370, 450 }) {
        resizeWindow(w, QSize(width, 800));
        for (PhraseLabel* label : screen.findChildren<PhraseLabel*>()) {
            if (!label->isVisible()) {
                continue;
            }
            ++labelsSeen;
            const QStringList lines = label->lines();
            SCOPED_TRACE(
                QStringLiteral("%1 px: %2").arg(QString::number(width), lines.join(" / ")).toStdString());
            // The lines must join back into the exact text, so breaking neither drops nor inserts
            // characters. Only the earlier line is trimmed below.
            EXPECT_EQ(lines.join(QString()), label->text()); // all of it, in order
            const QFontMetricsF metrics(label->font());
            for (qsizetype k = 0; k + 1 < lines.size(); ++k) {
                const QString before = lines.at(k).trimmed();
                const QString after = lines.at(k + 1);
                ASSERT_FALSE(before.isEmpty() || after.isEmpty());
                const QChar a = before.back();
                const QChar b = after.front();
                EXPECT_FALSE(closing.contains(b)) << "a line starts with " << QString(b).toStdString();
                EXPECT_FALSE(opening.contains(a)) << "a line ends with " << QString(a).toStdString();
                // A break between two Han characters is allowed only when the unbroken run around
                // it would not fit. The run is extended backward over Han and opening marks and
                // forward over Han and closing marks, then measured against the label's content
                // width.
                if (isHan(a) && isHan(b)) {
                    // Only a run of characters too long for the line (with the punctuation
                    // that must stay with it) may break inside.
                    QString run = QString(a) + b;
                    for (qsizetype i = before.size() - 2;
                         i >= 0 && (isHan(before.at(i)) || opening.contains(before.at(i))); --i) {
                        run.prepend(before.at(i));
                    }
                    for (qsizetype i = 1;
                         i < after.size() && (isHan(after.at(i)) || closing.contains(after.at(i))); ++i) {
                        run.append(after.at(i));
                    }
                    EXPECT_GT(metrics.horizontalAdvance(run), label->contentsRect().width())
                        << QString(before.right(4) + " / " + after.left(4)).toStdString();
                }
                // At 200 px and wider, these phrases must never be split. Every cut from 1 to
                // length−1 is tried; for example, cut 2 of "低延迟连接" rejects one line ending "低延"
                // followed by one starting "迟连接".
                if (width >= 200) {
                    for (const QString word : { "低延迟连接", "服务已开启", "数据线连接" }) {
                        for (qsizetype cut = 1; cut < word.size(); ++cut) {
                            EXPECT_FALSE(before.endsWith(word.left(cut)) && after.startsWith(word.mid(cut)))
                                << word.toStdString();
                        }
                    }
                }
            }
        }
    }
    // Across seven widths, seeing more than twenty visible labels shows that the loop really
    // checked the screen's text.
    EXPECT_GT(labelsSeen, 20);
}

} // namespace
