#include "Session/VitrelSession.h"
#include "Settings/Preferences.h"
#include "Support/TestSupport.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/HeaderRow.h"
#include "UI/Connect/ConnectScreen.h"
#include "UI/UITestSupport.h"
#include "UI/Widgets/SegmentedControl.h"
#include "UI/Widgets/Style.h"
#include "VNC/VNCConnectionSettings.h"
#include "VNC/VNCCredentials.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A window on the connect screen, as the application opens it.
struct ConnectWindow {
    explicit ConnectWindow(VitrelSession::Configuration configuration = {})
        : session(std::move(configuration))
        , window(session, PasswordStore::keychain(), {})
    {
        window.contentView()->refreshFields();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ContentView& content() { return *window.contentView(); }
    ConnectScreen& screen() { return *content().connectScreen(); }
    HeaderBar& header() { return *content().headerRow()->bar(); }

    VitrelSession session;
    VitrelixWindow window;
};

class ConnectScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeStoredPassword();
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
    EXPECT_EQ(w.window.size(), QSize(370, 800));
    EXPECT_EQ(w.window.minimumSize(), QSize(120, 120));
    EXPECT_TRUE(w.window.windowFlags() & Qt::FramelessWindowHint);

    EXPECT_EQ(w.content().connectionRoute(), VNCConnectionRoute::usb);
    EXPECT_EQ(w.content().vncHost(), "");
    EXPECT_EQ(w.content().vncPort(), "5901");
    EXPECT_EQ(w.content().vncPassword(), "");

    EXPECT_EQ(screen.routePicker()->count(), 2);
    EXPECT_EQ(screen.routePicker()->currentIndex(), 0);
    EXPECT_EQ(screen.routePicker()->accessibleName(), "连接方式");
    EXPECT_FALSE(screen.addressRow()->isVisible());
    EXPECT_EQ(screen.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(screen.passwordField()->placeholderText(), "TrollVNC 完全访问密码（仅首次填写）");
    EXPECT_EQ(screen.hostField()->placeholderText(), "iPhone IP，例如 192.168.1.x");
    EXPECT_EQ(screen.portField()->placeholderText(), "5901");
    EXPECT_EQ(screen.portField()->width(), 78);
    EXPECT_EQ(screen.connectButton()->text(), "低延迟连接");
    EXPECT_FALSE(screen.connectButton()->isEnabled());
    EXPECT_EQ(screen.routeHint()->text(),
        "已记住数据线连接。插线、解锁并信任 iPhone 后直接点\u201c低延迟连接\u201d。");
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

    chooseSegment(*screen.routePicker(), 1);
    EXPECT_EQ(w.content().connectionRoute(), VNCConnectionRoute::wifi);
    EXPECT_TRUE(screen.addressRow()->isVisible());
    EXPECT_EQ(screen.routeHint()->text(), "已记住此 Wi\u2011Fi 地址。请使用手机 TrollVNC 显示的 IP 和端口。");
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
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("route %1, host \"%2\", password \"%3\"")
                         .arg(VNCConnectionRoutes::rawValue(c.route), c.host, c.password)
                         .toStdString());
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
    for (const int width : { 370, 527, 800 }) {
        SCOPED_TRACE(width);
        w.window.resize(width, 800);
        QTest::qWait(50); // the layout settles in the event loop
        const QWidget& row = *w.screen().routePicker()->parentWidget();
        const QRect onWindow(row.mapTo(&w.window, QPoint(0, 0)), row.size());
        EXPECT_LE(onWindow.width(), 300);
        EXPECT_GT(onWindow.width(), 150); // not shrunk to nothing
        EXPECT_NEAR(onWindow.center().x() + 0.5, width / 2.0, 1.0);
    }
}

TEST_F(ConnectScreenTest, WifiPortIsADecimalNumberOrElse5901)
{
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
    for (const auto& [typed, logged] : { std::pair<QString, QString> { "", "127.0.0.1:5901" },
             { "+5902", "127.0.0.1:5902" }, { "70000", "127.0.0.1:5901" } }) {
        typeInto(*w.screen().portField(), typed);
        click(*w.screen().connectButton());
        EXPECT_TRUE(logMessages().contains("连接尝试：Wi\u2011Fi 路线，" + logged)) << typed.toStdString();
        EXPECT_EQ(Preferences::textValue(VNCConnectionSettings::kPortKey), typed); // stored as typed
        w.session.disconnect();
    }
}

TEST_F(ConnectScreenTest, RefreshTakesTheStoredSettingsAndKeepsATypedPassword)
{
    VNCConnectionSettings::save("10.1.2.3", "5999", VNCConnectionRoute::wifi);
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
    VNCConnectionSettings::save("10.7.7.7", "", VNCConnectionRoute::wifi);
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

} // namespace
