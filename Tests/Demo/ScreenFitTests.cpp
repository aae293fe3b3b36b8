// The vitrelix program on screens of several sizes and scale factors, each an X server of its
// own with a real window manager: the window, connected or not, lies within the screen.
#include "Support/PrivateDisplay.h"

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

double aspectOf(const QRect& rect)
{
    return double(rect.width()) / std::max(rect.height(), 1);
}

TEST(ScreenFitTest, TheWindowStartsWithinTheScreenAndStaysThereConnected)
{
    struct Case {
        QSize screen;
        QString scale;
        std::optional<QSize> exactly; // the window's size where the screen has room
    };
    const Case cases[] = {
        { { 1440, 900 }, "1", QSize(370, 800) },
        { { 1366, 768 }, "1", std::nullopt },
        { { 1920, 1200 }, "2", std::nullopt },
        { { 1024, 600 }, "1", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 at %3x")
                         .arg(c.screen.width())
                         .arg(c.screen.height())
                         .arg(c.scale)
                         .toStdString());
        PrivateDisplay display(PrivateDisplay::WindowManager::openbox, c.screen);
        ASSERT_TRUE(display.isRunning());
        QTemporaryDir folder;
        QProcessEnvironment environment = display.environment();
        environment.insert("QT_SCALE_FACTOR", c.scale);
        environment.insert("XDG_STATE_HOME", folder.filePath("state"));
        environment.insert("HOME", folder.filePath("home"));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(VITRELIX_APP), { "--demo" });
        ASSERT_TRUE(app.waitForStarted());
        QString window;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto found = runXTool(
                    "xdotool", { "search", "--onlyvisible", "--name", "^Vitrelix" }, 10'000, environment);
                window = found ? QString::fromUtf8(found->trimmed()).section('\n', 0, 0) : QString();
                return !window.isEmpty() || app.state() == QProcess::NotRunning;
            },
            30'000));
        ASSERT_FALSE(window.isEmpty()) << app.readAllStandardError().toStdString();
        QTest::qWait(500); // placed by the window manager
        const QRect screen(QPoint(0, 0), c.screen);
        const QRect first = xWindowGeometry(window, environment);
        EXPECT_TRUE(screen.contains(first))
            << first.x() << "," << first.y() << " " << first.width() << "x" << first.height();
        EXPECT_NEAR(aspectOf(first), 370.0 / 800, 0.01);
        if (c.exactly) {
            EXPECT_EQ(first.size(), *c.exactly);
        }

        // Connected, at the simulated phone's shape, the whole window (its control panel too)
        // is still on the screen.
        ASSERT_TRUE(runXTool("xdotool", { "windowfocus", "--sync", window }, 10'000, environment));
        ASSERT_TRUE(runXTool("xdotool", { "key", "Return" }, 10'000, environment));
        const auto log = [&] {
            QFile file(folder.filePath("state/Vitrelix/Logs/Vitrelix.log"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return log().contains("原生协议已连接"); }, 30'000))
            << log().toStdString();
        QTest::qWait(1500); // the aspect lock has had its say
        const QRect connected = xWindowGeometry(window, environment);
        EXPECT_TRUE(screen.contains(connected))
            << connected.x() << "," << connected.y() << " " << connected.width() << "x" << connected.height();
        EXPECT_NEAR(aspectOf(connected), 1170.0 / 2532, 0.03);

        // A second window (Ctrl+Alt+N) comes up like the first, and on the screen too.
        ASSERT_TRUE(runXTool("xdotool", { "key", "ctrl+alt+n" }, 10'000, environment));
        QStringList windows;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto found = runXTool(
                    "xdotool", { "search", "--onlyvisible", "--name", "^Vitrelix" }, 10'000, environment);
                windows = QString::fromUtf8(found.value_or(QByteArray()).trimmed())
                              .split('\n', Qt::SkipEmptyParts);
                return windows.size() == 2;
            },
            10'000));
        QTest::qWait(1500); // placed, and looked at by its aspect lock
        windows.removeAll(window);
        ASSERT_EQ(windows.size(), 1);
        const QRect second = xWindowGeometry(windows.first(), environment);
        EXPECT_TRUE(screen.contains(second))
            << second.x() << "," << second.y() << " " << second.width() << "x" << second.height();
        EXPECT_EQ(second.size(), first.size());
        app.terminate();
        EXPECT_TRUE(app.waitForFinished(15'000));
    }
}

} // namespace
