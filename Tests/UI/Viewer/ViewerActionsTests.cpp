// The connected view's own commands: screenshots, the performance figures, the "更多"
// menu's items and their keys, the capture-card choice.
#include "Session/ClipboardSync.h"
#include "Settings/Preferences.h"
#include "Support/PhoneRoute.h"
#include "Support/PrivateDisplay.h"
#include "Support/TestSupport.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Chrome/ChromeLayer.h"
#include "UI/Chrome/ControlPanel.h"
#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/HeaderRow.h"
#include "UI/Chrome/MoreMenu.h"
#include "UI/Connect/ConnectScreen.h"
#include "UI/Input/InteractionView.h"
#include "UI/Viewer/ConnectedView.h"
#include "UI/Viewer/NoticeBubble.h"
#include "UI/Viewer/PerformanceOverlay.h"
#include "UI/Viewer/RecordingIndicator.h"
#include "UI/Viewer/ScreenshotTaker.h"
#include "UI/Viewer/ViewerActions.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A window connected to the simulator on one route, active, with the keyboard on the picture.
class ViewerTest : public ::testing::TestWithParam<Route> {
protected:
    // Call through ASSERT_NO_FATAL_FAILURE: a failure here ends the test.
    void start(const QStringList& simulatorArguments = {}, QSize phone = { 1170, 2532 })
    {
        // Each test gets a fresh QTemporaryDir, so recordings go to a Videos folder that starts
        // out missing and empty, and the later counts of files in it hold.
        VitrelSession::Configuration configuration;
        configuration.recordingFolder = folder.filePath(QStringLiteral("Videos"));
        // The route comes from the test parameter (native or VNC) and starts the simulator with
        // the given arguments and phone size in pixels; 1170×2532 is the size the screenshot
        // checks expect.
        route = std::make_unique<PhoneRoute>(GetParam(), phone, simulatorArguments, configuration);
        // An in-memory password store keeps the window away from any store outside the test.
        window = std::make_unique<VitrelixWindow>(
            route->session(), PasswordStore::inMemory("x"), ContentView::Options {});
        window->show();
        window->activateWindow();
        // A failed ASSERT inside this void helper returns only from start, not from the test, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop there.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(route->connect());
        // The connected view appears some time after connect returns, so this polls for it for up
        // to 5 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->contentView()->showsConnectedView(); }, 5000));
        // Screenshots go inside the temporary folder. This is set only now because connected()
        // needs the connected view to exist.
        connected().screenshotTaker()->setFolder(folder.filePath(QStringLiteral("Pictures/Vitrelix")));
    }

    // Dereferences without a check: valid only after start has seen showsConnectedView, and only
    // while the window is alive.
    ConnectedView& connected() { return *window->contentView()->connectedView(); }

    // Control+Alt+<key> (F11 alone), typed where the keyboard is: on the phone's picture.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::AltModifier)
    {
        // The key goes straight to the overlay widget, so no real keyboard focus is needed. Plain
        // Ctrl+Alt is the default; F11 is passed with no modifiers.
        QTest::keyClick(connected().overlay(), key, modifiers);
    }

    QStringList filesIn(const QString& path) const
    {
        // Hidden files are listed too, so a leftover hidden partial file would raise the count.
        // Subfolders and the . and .. entries are left out.
        return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Members are destroyed in reverse order, so the window and route go first and the temporary
    // folder is removed last.
    QTemporaryDir folder;
    std::unique_ptr<PhoneRoute> route;
    std::unique_ptr<VitrelixWindow> window;
};

// Shows the window and connects its route; the window then shows the connected view.
// Call through ASSERT_NO_FATAL_FAILURE.
void showConnected(VitrelixWindow& window, PhoneRoute& route)
{
    window.show();
    // Waits for the window to be exposed, not active; the tests that use this helper do not type
    // keys.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(route.connect());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.contentView()->showsConnectedView(); }, 5000));
}

// The simulator's home screen: its first tiles and its background, at known places.
void expectSimulatorScreen(const QImage& picture, int tolerance)
{
    // One pixel to sample and the colour expected there.
    struct Spot {
        QPoint at;
        QColor colour;
    };
    // 1170 wide: a unit of 90, tiles 204.75 square in cells of 292.5.
    const Spot spots[] = {
        { { 146, 240 }, QColor::fromHsv(0, 170, 230) }, // the first tile
        { { 439 + 292, 240 + 249 }, QColor::fromHsv(180, 170, 230) }, // the seventh: second row, third
        { { 30, 40 }, QColor(18, 22, 34) }, // the background beside the clock
    };
    // Each channel is compared on its own within the tolerance. The coordinates are streamed into
    // the message so a failure names the spot.
    for (const Spot& spot : spots) {
        const QColor got = picture.pixelColor(spot.at);
        EXPECT_NEAR(got.red(), spot.colour.red(), tolerance) << spot.at.x() << "," << spot.at.y();
        EXPECT_NEAR(got.green(), spot.colour.green(), tolerance) << spot.at.x() << "," << spot.at.y();
        EXPECT_NEAR(got.blue(), spot.colour.blue(), tolerance) << spot.at.x() << "," << spot.at.y();
    }
}

TEST_P(ViewerTest, AScreenshotIsThePhonesPictureAtItsOwnSize)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // On the native route, saving needs at least one decoded picture, which the display figures
    // count.
    if (route->native()) { // a decoded picture is there to be saved
        ASSERT_TRUE(QTest::qWaitFor([&] { return connected().displayFigures().picturesDecoded > 0; }, 5000));
    } else { // the server's first framebuffer is black until the phone has drawn
        // Polls the pixel at (30,40) until it has the background colour that expectSimulatorScreen
        // also checks.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return route->session().image().pixelColor(30, 40) == QColor(18, 22, 34); }, 5000));
    }
    // Ctrl+Alt+S: the screenshot shortcut that the menu test checks.
    press(Qt::Key_S);
    NoticeBubble& notice = *connected().notice();
    // The notice appears once saving has finished, so the folder can be checked right after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice.isVisible(); }, 10'000));
    const QString shots = folder.filePath(QStringLiteral("Pictures/Vitrelix"));
    const QStringList files = filesIn(shots);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString(); // nothing half-written beside it
    // The name is Vitrelix_ followed by a date and time in the form YYYY-MM-DD_HH-MM-SS, then
    // .png.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Vitrelix_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$)"))
                    .match(files.first())
                    .hasMatch())
        << files.first().toStdString();
    const QString path = QDir(shots).filePath(files.first());
    EXPECT_EQ(notice.text(), QStringLiteral("已保存截图：") + files.first()); // the name, not the path

    // A click on the notice opens the folder with the desktop's opener (a stand-in here that
    // notes what it was given).
    const QString opened = folder.filePath(QStringLiteral("opened.txt"));
    // A bin folder with a script named xdg-open is put ahead of the rest of PATH, so the lookup
    // finds this script first.
    QDir().mkpath(folder.filePath(QStringLiteral("bin")));
    // The script writes its first argument into opened.txt, quoted with single quotes inside the
    // script.
    writeWholeFile(folder.filePath(QStringLiteral("bin/xdg-open")),
        QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\n").arg(opened).toUtf8());
    // Owner read and execute are enough for the shell to run the script.
    QFile::setPermissions(
        folder.filePath(QStringLiteral("bin/xdg-open")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The old PATH is kept so that it can be put back after the click.
    const QByteArray path0 = qgetenv("PATH");
    qputenv("PATH", folder.filePath(QStringLiteral("bin")).toUtf8() + ":" + path0);
    // xdotool clicks through the X server at global coordinates, so the notice's centre is mapped
    // out of its widget space.
    const QPoint onNotice = notice.mapToGlobal(notice.rect().center());
    ASSERT_TRUE(runXTool("xdotool",
        { "mousemove", QString::number(onNotice.x()), QString::number(onNotice.y()), "click", "1" }));
    // An EXPECT, not an ASSERT, so a timeout still reaches the line that puts PATH back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(opened); }, 5000));
    qputenv("PATH", path0);
    // If the wait timed out there is no file to read; the failure above already reports it.
    if (QFile::exists(opened)) {
        // The argument is a URL; toLocalFile turns it back into a path to compare with the
        // screenshot folder.
        EXPECT_EQ(QUrl(QString::fromUtf8(readWholeFile(opened)).trimmed()).toLocalFile(), shots);
    }

    const QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(1170, 2532)); // the phone's pixels, not the window's
    // The native route goes through H.264 and may drift up to 12 per channel; VNC pixels must
    // match exactly.
    expectSimulatorScreen(saved, route->native() ? 12 : 0); // H.264 is lossy; VNC is not
    // The same picture is also put on the clipboard at full phone size.
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(1170, 2532));

    press(Qt::Key_S); // a second one gets a name of its own
    // A second shot must not overwrite the first: the folder reaches two files.
    ASSERT_TRUE(QTest::qWaitFor([&] { return filesIn(shots).size() == 2; }, 10'000));
}

// A screenshot that finishes after its window has closed is still saved, copied to the
// clipboard and logged.
TEST_P(ViewerTest, AScreenshotFinishingAfterItsWindowClosedIsStillSavedAndLogged)
{
    // Clears the log folder first, so logMessages() holds only this test's lines.
    removeLogFolder();
    ASSERT_NO_FATAL_FAILURE(start());
    if (route->native()) {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return connected().displayFigures().picturesDecoded > 0; }, 10'000));
    } else {
        // On VNC, any picture at all is enough here; its colours are not checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !route->session().image().isNull(); }, 10'000));
    }
    // Clearing the clipboard means the size check at the end can only pass from this screenshot.
    QGuiApplication::clipboard()->clear();
    press(Qt::Key_S);
    // Destroying the window right after the key press removes the connected view while the save
    // may still be running.
    window.reset(); // closed at once, the picture still being saved
    const QString shots = folder.filePath(QStringLiteral("Pictures/Vitrelix"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return filesIn(shots).size() == 1; }, 10'000));
    const QString path = QDir(shots).filePath(filesIn(shots).first());
    // The log line carries the full path, while the notice shows only the file name.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logMessages().contains("截图已保存：" + path); }, 5000))
        << logMessages().join('\n').toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(1170, 2532));
}

TEST_P(ViewerTest, AFolderThatCannotBeMadeSaysSoAndLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // A plain file named Pictures sits where the screenshot folder's parent would go, so the
    // folder cannot be made.
    QFile blocker(folder.filePath(QStringLiteral("Pictures")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder would go
    blocker.close();
    if (route->native()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return connected().displayFigures().picturesDecoded > 0; }, 5000));
    }
    // Triggers the action directly rather than typing its key.
    connected().actions()->screenshot()->trigger();
    NoticeBubble& notice = *connected().notice();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice.isVisible(); }, 10'000));
    // The message shows the folder with the platform's native separators.
    EXPECT_EQ(notice.text(),
        QStringLiteral("无法创建截图文件夹 %1。")
            .arg(QDir::toNativeSeparators(folder.filePath(QStringLiteral("Pictures/Vitrelix")))));
    // Only the blocking file is there: no folder and no picture file were made beside it.
    EXPECT_EQ(filesIn(folder.path()), QStringList { QStringLiteral("Pictures") });
}

TEST_P(ViewerTest, PerformanceFiguresFollowTheStreamAndCostNothingHidden)
{
    // 20 pictures a second that all differ, so that VNC sends every one as well.
    ASSERT_NO_FATAL_FAILURE(start({ "--fps", "20", "--churn" }, { 390, 844 }));
    PerformanceOverlay& overlay = *connected().performanceOverlay();
    EXPECT_FALSE(overlay.isVisible());
    QTest::qWait(1000); // pictures flow past the hidden figures
    // While hidden, the overlay has not refreshed even once.
    EXPECT_EQ(overlay.refreshCount(), 0);
    // The overlay lets mouse events through and never takes focus, so it cannot steal clicks or
    // keys from the picture.
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay.focusPolicy(), Qt::NoFocus);

    press(Qt::Key_I);
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_TRUE(connected().actions()->performance()->isChecked());
    // Two refresh periods plus 300 ms leave room for at least one refresh with real rates.
    QTest::qWait(2 * PerformanceOverlay::kRefreshMs + 300);
    const QStringList lines = overlay.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.value(0), route->native() ? "路线：原生（数据线）" : "路线：VNC（Wi\u2011Fi）");
    EXPECT_TRUE(lines.contains("画面：390×844")) << lines.join(" | ").toStdString();
    // The rates of the last half second: around 20 a second (a loaded machine may lag).
    const auto rate = [&](const QString& label) {
        for (const QString& line : lines) {
            if (line.startsWith(label)) {
                return line.section(QChar(u'：'), 1).section(QLatin1Char(' '), 0, 0).toDouble();
            }
        }
        ADD_FAILURE() << "no " << label.toStdString() << " in " << lines.join(" | ").toStdString();
        // The -1 for a missing line also fails the lower-bound checks that follow.
        return -1.0;
    };
    EXPECT_GE(rate("接收："), 8.0);
    EXPECT_LE(rate("接收："), 30.0);
    EXPECT_GE(rate("绘制："), 4.0);
    EXPECT_LE(rate("绘制："), 30.0);
    // The bit rate and the median decode time appear only on the native route; VNC shows an update
    // rate instead.
    if (route->native()) {
        EXPECT_GT(rate("码率："), 0.0);
        EXPECT_TRUE(lines.contains(QRegularExpression(QStringLiteral(R"(^解码耗时：\d+\.\d ms（中位）$)"))))
            << lines.join(" | ").toStdString();
    } else {
        EXPECT_GE(rate("更新："), 8.0);
    }

    press(Qt::Key_I);
    EXPECT_FALSE(overlay.isVisible());
    // Once hidden, the refresh count stays frozen through a full second of incoming pictures.
    const std::int64_t refreshes = overlay.refreshCount();
    QTest::qWait(1000);
    EXPECT_EQ(overlay.refreshCount(), refreshes);
}

TEST_P(ViewerTest, TheMenuHoldsEveryCommandWithItsKeyAndPlainKeysStayThePhones)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The chrome is shown before its panel's menu is read.
    window->contentView()->setChromeVisible(true);
    MoreMenu& menu = *connected().chrome()->panel()->moreMenu();
    ViewerActions& actions = *connected().actions();
    struct Item {
        QAction* action;
        const char* text;
        const char* keys;
        bool checkable;
    };
    // Every command with its menu text, its shortcut in portable form (empty means none), and
    // whether it is checkable.
    const Item items[] = {
        { actions.performance(), "性能信息", "Ctrl+Alt+I", true },
        { actions.screenshot(), "截图", "Ctrl+Alt+S", false },
        { actions.recording(), "开始录制", "Ctrl+Alt+R", false },
        { actions.saveReplay(), "保存最近 30 秒", "Ctrl+Alt+B", false },
        { actions.replayBuffer(), "保留最近 30 秒", "", true },
        { actions.fullScreen(), "全屏", "F11", true },
        { actions.alwaysOnTop(), "窗口置顶", "", true },
        { actions.clipboardSync(), "同步剪贴板", "", true },
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        EXPECT_TRUE(menu.actions().contains(item.action));
        EXPECT_EQ(item.action->text(), item.text);
        // PortableText gives the "Ctrl+Alt+I" form whatever the platform; an empty shortcut prints
        // as an empty string.
        EXPECT_EQ(item.action->shortcut().toString(QKeySequence::PortableText), item.keys);
        EXPECT_EQ(item.action->isCheckable(), item.checkable);
    }
    // The capture-card choice is a submenu, so the menu holds its menuAction rather than a plain
    // action.
    EXPECT_TRUE(menu.actions().contains(actions.captureDevices()->menuAction()));
    EXPECT_EQ(actions.captureDevices()->title(), "采集卡设备");
    EXPECT_FALSE(actions.clipboardSync()->isChecked()); // off until the user switches it on

    // Control with a letter, and Alt with one, are the phone's.
    const int before = int(route->simulator().inputs().size());
    QTest::keyClick(connected().overlay(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(connected().overlay(), Qt::Key_I, Qt::AltModifier);
    const QList<QJsonObject> keys = route->arrived(8, before);
    EXPECT_TRUE(keys.contains(route->key('s', 1))) << keys.size();
    EXPECT_TRUE(keys.contains(route->key('i', 1))) << keys.size();
    EXPECT_FALSE(connected().notice()->isVisible());
    EXPECT_FALSE(connected().performanceOverlay()->isVisible());
}

TEST_P(ViewerTest, RecordingShowsItsTimeWhileItRunsAndSaysWhereTheFileWent)
{
    // The session is started at 30 frames per second, with a small 390×844 phone.
    ASSERT_NO_FATAL_FAILURE(start({ "--fps", "30", "--key-interval", "15" }, { 390, 844 }));
    QAction& record = *connected().actions()->recording();
    RecordingIndicator& indicator = *connected().recordingIndicator();
    EXPECT_FALSE(indicator.isVisible());
    press(Qt::Key_R);
    // Recording starts as soon as the key is handled, so no wait is needed.
    ASSERT_TRUE(route->session().isRecording());
    EXPECT_EQ(record.text(), "停止录制");
    EXPECT_TRUE(indicator.isVisible());
    // The indicator lies wholly inside the rectangle where the picture is drawn.
    EXPECT_TRUE(connected().pictureRect().contains(indicator.geometry())); // over the picture
    // After 2.2 s the indicator shows 00:02, or 00:03 if the machine lagged.
    QTest::qWait(2200);
    EXPECT_TRUE(indicator.text() == "00:02" || indicator.text() == "00:03") << indicator.text().toStdString();
    press(Qt::Key_R);
    EXPECT_FALSE(route->session().isRecording());
    EXPECT_EQ(record.text(), "开始录制");
    EXPECT_FALSE(indicator.isVisible());
    // Stopping leaves exactly one .mp4 in the configured Videos folder.
    const QStringList files = QDir(folder.filePath("Videos")).entryList({ "*.mp4" }, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The notice may change a little after stopping, so it is polled for up to 3 s.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return connected().notice()->text() == "已保存录像：" + files.first(); }, 3000))
        << connected().notice()->text().toStdString();
    // The notice also keeps the folder, so it can open the place where the file went.
    EXPECT_EQ(connected().notice()->folder(), folder.filePath("Videos"));
}

// A recording that ends with its route is told on the connect screen the user now sees,
// whether the phone went away or the user pressed "断开".
TEST_P(ViewerTest, ARecordingEndedWithItsRouteIsToldOnTheConnectScreen)
{
    // Each pass calls start again, which replaces the route and the window. Videos is emptied
    // first so each pass counts only its own file.
    for (const bool phoneGone : { true, false }) {
        SCOPED_TRACE(phoneGone ? "the phone goes away" : "断开");
        QDir(folder.filePath("Videos")).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(start());
        if (route->native()) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return connected().displayFigures().picturesDecoded > 0; }, 10'000));
        }
        press(Qt::Key_R);
        ASSERT_TRUE(route->session().isRecording());
        QTest::qWait(1200);
        ContentView& content = *window->contentView();
        if (phoneGone) {
            // Stopping the simulator ends the route from the phone's side.
            route->simulator().stop();
        } else {
            // The header's disconnect button exists only while the chrome is shown.
            content.setChromeVisible(true); // as the pointer at the top brings it
            QPushButton& button = *connected().chrome()->headerRow()->bar()->button();
            ASSERT_EQ(button.text(), "断开");
            QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !content.showsConnectedView(); }, 10'000));
        EXPECT_FALSE(route->session().isRecording());
        NoticeBubble& notice = *content.connectNotice();
        ASSERT_TRUE(QTest::qWaitFor([&] { return notice.isVisible(); }, 3000));
        const QStringList files = QDir(folder.filePath("Videos")).entryList(QDir::Files);
        // Only the finished .mp4 remains; no part file is left beside it.
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString(); // no part file beside it
        EXPECT_TRUE(files.first().endsWith(".mp4"));
        EXPECT_EQ(notice.text(), "已保存录像：" + files.first());
        EXPECT_TRUE(content.connectScreen()->isVisible());
        EXPECT_TRUE(content.rect().contains(notice.geometry()));
    }
}

// Each TEST_P runs once per route, named by routeName.
INSTANTIATE_TEST_SUITE_P(Routes, ViewerTest, ::testing::Values(Route::native, Route::vnc), routeName);

// A failure of something done while connected shows over the picture at once, in red, and
// is not left behind for the connect screen to show after the next disconnect.
TEST(ConnectedFailureTest, NoCaptureCardIsSaidOverThePictureNotLaterOnTheConnectScreen)
{
    VitrelSession::Configuration configuration;
    // A device list that is always empty, so switching to the card can only fail.
    configuration.listCaptureDevices = [] { return std::vector<CaptureDevice> {}; };
    PhoneRoute route(Route::vnc, { 1170, 2532 }, {}, configuration);
    VitrelixWindow window(route.session(), PasswordStore::inMemory("x"), {});
    ASSERT_NO_FATAL_FAILURE(showConnected(window, route));
    ConnectedView& connected = *window.contentView()->connectedView();

    MoreMenu& menu = *connected.chrome()->panel()->moreMenu();
    ASSERT_EQ(menu.captureCardAction()->text(), "切到采集卡画面");
    menu.captureCardAction()->trigger();
    const QString said = "未找到 HDMI 采集卡。请把采集卡插到电脑的 USB 口、iPhone 插到采集卡上，再点一次。";
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.notice()->isVisible(); }, 3000));
    EXPECT_EQ(connected.notice()->text(), said);
    EXPECT_TRUE(connected.pictureRect().contains(connected.notice()->geometry()));
    // The failure is shown as a notice only; it does not become the session's lastError.
    EXPECT_EQ(route.session().lastError(), std::nullopt);

    route.session().disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.contentView()->showsConnectedView(); }, 3000));
    // So the connect screen's message line does not repeat the card failure after the disconnect.
    EXPECT_FALSE(window.contentView()->connectScreen()->messageLine()->text().contains("采集卡"));
}

// With the capture card the picture is the card's, cropped to the phone's aspect: that is
// what a screenshot saves, and what the figures count.
TEST(CaptureCardViewerTest, ScreenshotAndFiguresAreTheCardsPicture)
{
    VitrelSession::Configuration configuration;
    // One test source of 1920×1080 at 30 frames per second stands in as the only card.
    configuration.listCaptureDevices = [] {
        return std::vector { CaptureDevice {
            "lavfi", "testsrc2=size=1920x1080:rate=30,realtime", "测试采集卡", "lavfi:test" } };
    };
    PhoneRoute route(Route::vnc, { 1170, 2532 }, {}, configuration);
    VitrelixWindow window(route.session(), PasswordStore::inMemory("x"), {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(route.connect());
    // The 1080-high card frame is cropped to the phone's aspect: 1080×1170/2532 = 499.05, so
    // 499×1080.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return route.session().isCaptureCardActive()
                && route.session().image().size() == QSize(499, 1080);
        },
        10'000));
    ConnectedView& connected = *window.contentView()->connectedView();
    QTemporaryDir folder;
    // The folder is set only once the connected view exists.
    connected.screenshotTaker()->setFolder(folder.path());
    connected.actions()->screenshot()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.notice()->isVisible(); }, 10'000));
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(QImage(QDir(folder.path()).filePath(files.first())).size(), QSize(499, 1080));

    connected.actions()->performance()->trigger();
    QTest::qWait(2 * PerformanceOverlay::kRefreshMs + 300);
    const QStringList lines = connected.performanceOverlay()->lines();
    EXPECT_EQ(lines.value(0), "路线：采集卡（VNC 操控，Wi\u2011Fi）");
    // The phone's size comes first, with the card's cropped size in brackets.
    EXPECT_EQ(lines.value(1), "画面：1170×2532（采集 499×1080）");
    EXPECT_TRUE(lines.value(2).startsWith("接收：")) << lines.join(" | ").toStdString();
    // With a 30 fps source, at least 10 pictures a second must be counted as received.
    EXPECT_GE(lines.value(2).section(QChar(u'：'), 1).section(' ', 0, 0).toDouble(), 10.0)
        << lines.join(" | ").toStdString();
}

// The desktop's clipboard goes to the phone when the sync is switched on and whenever the
// window comes to the front again; never while it is off.
TEST(ClipboardMenuTest, TheWindowComingToTheFrontOffersTheClipboard)
{
    // Removing the stored setting makes the sync start off, as on a first run.
    Preferences::remove(ClipboardSync::kEnabledKey);
    PhoneRoute route(Route::vnc);
    VitrelixWindow window(route.session(), PasswordStore::inMemory("x"), {});
    // A second window on the same session serves only to take the front away from the first.
    VitrelixWindow other(route.session(), PasswordStore::inMemory("x"), {});
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(route.connect());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.contentView()->showsConnectedView(); }, 5000));
    // Collects the text of every input of kind "cut" that the simulator received, in order.
    const auto cutTexts = [&] {
        QStringList texts;
        for (const QJsonObject& input : route.simulator().inputs()) {
            if (input.value("kind") == QLatin1String("cut")) {
                texts << input.value("text").toString();
            }
        }
        return texts;
    };
    // Returns whether the window became active, so a failure to come to the front stops the test.
    const auto bringToFront = [](VitrelixWindow& shown) {
        shown.show();
        shown.raise();
        shown.activateWindow();
        return QTest::qWaitForWindowActive(&shown);
    };

    QGuiApplication::clipboard()->setText("first");
    ASSERT_TRUE(bringToFront(other));
    ASSERT_TRUE(bringToFront(window));
    // A short wait gives any wrong sending time to reach the simulator before checking that
    // nothing arrived.
    QTest::qWait(300);
    EXPECT_TRUE(cutTexts().isEmpty()); // off by default

    QAction& sync = *window.contentView()->connectedView()->actions()->clipboardSync();
    // Switching on sends the present clipboard at once, without waiting for the window to come to
    // the front.
    sync.trigger();
    EXPECT_TRUE(sync.isChecked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return cutTexts() == QStringList { "first" }; }, 5000));

    ASSERT_TRUE(bringToFront(other));
    // The clipboard changes while the other window is in front, so it is sent when this window
    // comes back.
    QGuiApplication::clipboard()->setText("copied elsewhere");
    ASSERT_TRUE(bringToFront(window));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return cutTexts() == QStringList { "first", "copied elsewhere" };
        },
        5000))
        << cutTexts().join(" | ").toStdString();
    // Switching off and removing the setting keep later tests starting with the sync off; an
    // earlier ASSERT failure skips this.
    sync.trigger();
    Preferences::remove(ClipboardSync::kEnabledKey);
}

TEST(CaptureDeviceMenuTest, ListsTheCardsChecksTheOneToUseAndRemembersTheChoice)
{
    // Forgets any remembered card so the first one listed is the default.
    Preferences::remove(VitrelSession::kCaptureDeviceKey);
    const std::vector<CaptureDevice> cards {
        { "lavfi", "testsrc2=size=640x480:rate=30,realtime", "卡 A", "usb:534d:2109@1-2" },
        { "lavfi", "testsrc2=size=320x240:rate=30,realtime", "卡 B", "usb:534d:2109:B1" },
    };
    // A shared vector lets the test change the attached cards after the configuration's lambda has
    // been copied into the session.
    auto attached = std::make_shared<std::vector<CaptureDevice>>();
    VitrelSession::Configuration configuration;
    configuration.listCaptureDevices = [attached] { return *attached; };
    PhoneRoute route(Route::vnc, { 1170, 2532 }, {}, configuration);
    VitrelixWindow window(route.session(), PasswordStore::inMemory("x"), {});
    ASSERT_NO_FATAL_FAILURE(showConnected(window, route));
    QMenu& devices = *window.contentView()->connectedView()->actions()->captureDevices();
    const auto items = [&] {
        // Emitting aboutToShow rebuilds the list as opening the menu would, without showing it.
        emit devices.aboutToShow();
        QStringList texts;
        for (const QAction* action : devices.actions()) {
            // Each item is written as its text, with "*" when checked and "-" when disabled.
            texts << action->text() + (action->isChecked() ? "*" : "") + (action->isEnabled() ? "" : "-");
        }
        return texts;
    };
    // With no cards attached there is a single disabled item.
    EXPECT_EQ(items(), QStringList { "未发现采集卡-" });

    *attached = cards; // plugged in later: the list is read when the menu opens
    // With nothing remembered, the first card is the checked one.
    EXPECT_EQ(items(), (QStringList { "卡 A*", "卡 B" }));
    devices.actions().at(1)->trigger(); // nothing in use: only remembered
    // The chosen card's id is stored exactly as listed.
    EXPECT_EQ(Preferences::textValue(VitrelSession::kCaptureDeviceKey), "usb:534d:2109:B1");
    EXPECT_EQ(items(), (QStringList { "卡 A", "卡 B*" }));
    // Choosing a card only stores it; the session does not switch to the capture card.
    EXPECT_FALSE(route.session().hasCaptureCard());
    Preferences::remove(VitrelSession::kCaptureDeviceKey);
}

} // namespace
