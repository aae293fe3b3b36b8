// The vitrelix program itself, as a user starts it: the demo on an X server of the test's
// own, help and version without any display, and an installation into a folder that runs
// on its own.
#include "Support/PrivateDisplay.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <gtest/gtest.h>

namespace {

QString number(qint64 value)
{
    return QString::number(value);
}

// Every process below `root`, from /proc.
QList<qint64> descendants(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!ok || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            children.insert(fields.at(1).toLongLong(), pid);
        }
    }
    QList<qint64> found;
    QList<qint64> queue { root };
    while (!queue.isEmpty()) {
        for (const qint64 child : children.values(queue.takeFirst())) {
            found.append(child);
            queue.append(child);
        }
    }
    return found;
}

// A process that still runs: exists and is not a zombie waiting to be reaped.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// A process's program name.
QByteArray commandName(qint64 pid)
{
    return readWholeFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
}

// Whether a process has SIGPIPE ignored: a peer closing mid-write must not kill it.
bool ignoresBrokenPipe(qint64 pid)
{
    for (const QByteArray& line : readWholeFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("SigIgn:")) {
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGPIPE - 1)) & 1;
        }
    }
    return false;
}

// How many clearly coloured pixels a picture holds: the simulated phone's tiles are, the
// connect screen and a black picture are not.
int colourfulPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.hsvSaturation() > 120 && colour.value() > 120) {
                ++count;
            }
        }
    }
    return count;
}

class DemoTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        if (HasFailure()) {
            std::printf("vitrelix said:\n%s\n%s\nlog:\n%s", app.readAllStandardOutput().constData(),
                app.readAllStandardError().constData(), readWholeFile(logFile()).constData());
        }
    }

    // The program's log: in a state folder of its own, which no other test clears or writes.
    QString logFile() const { return folder.filePath(QStringLiteral("state/Vitrelix/Logs/Vitrelix.log")); }

    QStringList logLines() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n') : QStringList();
    }

    // Starts `vitrelix --demo` (the build's, or another) and waits for its window; its X id.
    QString startDemo(const QString& program = QStringLiteral(VITRELIX_APP))
    {
        app.setProgram(program);
        app.setArguments({ "--demo" });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_STATE_HOME", folder.filePath(QStringLiteral("state")));
        environment.insert("HOME", folder.filePath(QStringLiteral("home"))); // its videos folder is in here
        app.setProcessEnvironment(environment);
        app.start();
        EXPECT_TRUE(app.waitForStarted());
        QString window;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto found = runXTool("xdotool", { "search", "--onlyvisible", "--name", "^Vitrelix" });
                window = found ? QString::fromUtf8(found->trimmed()).section('\n', 0, 0) : QString();
                return !window.isEmpty() || app.state() == QProcess::NotRunning;
            },
            30'000));
        return window;
    }

    QImage screenshot(const QRect& area)
    {
        const QString file = folder.filePath(QStringLiteral("shot.png"));
        QFile::remove(file);
        runXTool("ffmpeg",
            { "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                QStringLiteral("%1x%2").arg(area.width()).arg(area.height()), "-i",
                QStringLiteral("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(area.x()).arg(area.y()),
                "-frames:v", "1", file },
            30'000);
        return QImage(file);
    }

    QProcess app;
    QTemporaryDir folder;
};

TEST_F(DemoTest, OneClickShowsTheSimulatedPhoneAndQuittingLeavesNothingBehind)
{
    enum class Quit { closeButton, terminate, kill };
    for (const Quit quit : { Quit::closeButton, Quit::terminate, Quit::kill }) {
        SCOPED_TRACE(int(quit));
        QFile::remove(logFile());
        const QString window = startDemo();
        ASSERT_FALSE(window.isEmpty());
        const QRect area = xWindowGeometry(window);
        EXPECT_EQ(area.size(), QSize(370, 800));
        // The connect screen says it is a demo, and the one click is all it takes.
        EXPECT_LT(colourfulPixels(screenshot(area)), 200);
        ASSERT_TRUE(runXTool("xdotool", { "windowfocus", "--sync", window }));
        ASSERT_TRUE(runXTool("xdotool", { "key", "Return" }));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return logLines().join('\n').contains("原生协议已连接：1170x2532"); }, 30'000))
            << logLines().join('\n').toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return colourfulPixels(screenshot(area)) > 2000; }, 20'000))
            << "no picture of the phone on screen";

        const QList<qint64> children = descendants(app.processId());
        EXPECT_GE(children.size(), 3) << "the simulator and the tunnel"; // simulator, iproxy, socat
        EXPECT_TRUE(ignoresBrokenPipe(app.processId()));
        const auto simulator = std::find_if(children.begin(), children.end(), [](qint64 pid) {
            return commandName(pid) == "vitrelix-phones";
        }); // the kernel keeps 15 characters
        ASSERT_NE(simulator, children.end());
        EXPECT_TRUE(ignoresBrokenPipe(*simulator));
        switch (quit) {
        case Quit::closeButton:
            // The window's own close button, in the header row's top-left corner.
            ASSERT_TRUE(runXTool(
                "xdotool", { "mousemove", number(area.x() + 18), number(area.y() + 20), "click", "1" }));
            break;
        case Quit::terminate:
            ::kill(pid_t(app.processId()), SIGTERM);
            break;
        case Quit::kill:
            ::kill(pid_t(app.processId()), SIGKILL);
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 15'000));
        if (quit != Quit::kill) {
            EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(app.exitCode(), 0);
        }
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return std::none_of(children.begin(), children.end(), running); }, 10'000))
            << "a simulator or tunnel process outlived the application";
    }
    // The demo never wrote the user's own settings.
    EXPECT_FALSE(QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vitrelix/Vitrelix.json"));
}

// Ending the program while it records (SIGTERM, as a desktop's logout does) leaves a complete
// file that plays, and no part file.
TEST_F(DemoTest, QuittingWhileRecordingLeavesACompleteFile)
{
    const QString window = startDemo();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(runXTool("xdotool", { "windowfocus", "--sync", window }));
    ASSERT_TRUE(runXTool("xdotool", { "key", "Return" }));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return logLines().join('\n').contains("原生协议已连接：1170x2532"); }, 30'000))
        << logLines().join('\n').toStdString();
    ASSERT_TRUE(runXTool("xdotool", { "key", "ctrl+alt+r" }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().join('\n').contains("开始录制"); }, 5000));
    QTest::qWait(2500);
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 15'000));
    EXPECT_EQ(app.exitCode(), 0);

    const QDir videos(folder.filePath(QStringLiteral("home/Videos/Vitrelix")));
    const QStringList files = videos.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    ASSERT_TRUE(files.first().endsWith(".mp4"));
    const QString file = videos.filePath(files.first());
    // ffprobe decodes every picture: as many pictures as packets, and nothing said on the way.
    QProcess probe;
    probe.start("ffprobe",
        { "-v", "error", "-count_frames", "-count_packets", "-show_entries",
            "stream=codec_name,width,height,nb_read_frames,nb_read_packets", "-of", "csv=p=0", file });
    ASSERT_TRUE(probe.waitForFinished(60'000));
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardError().trimmed(), QByteArray()) << "decode errors";
    const QList<QByteArray> fields = probe.readAllStandardOutput().trimmed().split(',');
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields.mid(0, 3), (QList<QByteArray> { "h264", "1170", "2532" }));
    EXPECT_GT(fields.at(3).toInt(), 20) << "pictures in the file";
    EXPECT_EQ(fields.at(3), fields.at(4));
}

TEST(CommandLineTest, HelpAndVersionAnswerInChineseWithoutADisplay)
{
    const auto run = [](const QStringList& arguments, int* exitCode, bool display = false) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!display) {
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
        }
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VITRELIX_APP), arguments);
        process.waitForFinished(15'000);
        *exitCode = process.exitCode();
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    };
    int code = -1;
    const QString help = run({ "--help" }, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(help.startsWith("用法：vitrelix [选项]")) << help.toStdString();
    EXPECT_TRUE(help.contains("--demo")) << help.toStdString();
    EXPECT_TRUE(help.contains("--usb-tools <文件夹>")) << help.toStdString();
    EXPECT_EQ(run({ "-v" }, &code), QStringLiteral("Vitrelix %1\n").arg(VITRELIX_VERSION));
    EXPECT_EQ(code, 0);
    // A mistake is told once Qt has taken its own options (-platform and the like): on a display.
    EXPECT_TRUE(run({ "--nonsense" }, &code, true).contains("未知的选项：--nonsense"));
    EXPECT_EQ(code, 2);
}

// A --usb-tools folder that lacks the cable's tools is refused at once, with the folder, the
// tools it lacks and the Debian packages that bring them; a folder that has them is taken.
TEST(CommandLineTest, AUsbToolsFolderWithoutTheToolsSaysWhereAndWhichPackages)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto run = [](const QStringList& arguments, int* exitCode, int waitMs = 15'000) {
        QProcess process;
        process.start(QStringLiteral(VITRELIX_APP), arguments);
        if (!process.waitForFinished(waitMs)) { // a window came up: the folder was taken
            process.kill();
            process.waitForFinished(5000);
            *exitCode = -1;
            return QString();
        }
        *exitCode = process.exitCode();
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    };
    const auto addTool = [&](const QString& name) {
        QFile tool(folder.filePath(name));
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\nexit 255\n");
        tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);
    };
    struct Case {
        QString present; // the tool put into the folder before the run, if any
        QStringList named; // what the message must name besides the folder and the packages
    };
    const Case cases[] = {
        { {}, { "idevice_id 和 iproxy" } },
        { "idevice_id", { "iproxy" } },
    };
    for (const Case& c : cases) {
        if (!c.present.isEmpty()) {
            addTool(c.present);
        }
        int code = 0;
        const QString said = run({ "--usb-tools", folder.path() }, &code);
        SCOPED_TRACE(said.toStdString());
        EXPECT_EQ(code, 2);
        for (const QString& part :
            c.named + QStringList { folder.path(), "libimobiledevice-utils", "libusbmuxd-tools" }) {
            EXPECT_TRUE(said.contains(part)) << part.toStdString();
        }
    }
    addTool("iproxy");
    int code = 0;
    run({ "--usb-tools", folder.path() }, &code, 3000);
    EXPECT_EQ(code, -1) << "the program did not start with both tools in the folder";
}

// Whether `program` with `arguments` exits with 0 and prints `expected` at the start (no display).
::testing::AssertionResult answers(
    const QString& program, const QStringList& arguments, const QString& expected)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(15'000)) {
        return ::testing::AssertionFailure() << "no answer";
    }
    const QString said = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitCode() != 0 || !said.startsWith(expected)) {
        return ::testing::AssertionFailure() << "exit " << process.exitCode() << ": " << said.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// A validator's verdict on an installed file.
::testing::AssertionResult valid(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitCode() != 0) {
        return ::testing::AssertionFailure()
            << program.toStdString() << ": " << process.readAllStandardOutput().toStdString()
            << process.readAllStandardError().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// `cmake --install` into a folder of its own: everything in its place, valid, and the
// installed program runs on its own, the demo included (its simulator from the installed
// libexec folder, not from the build).
TEST_F(DemoTest, AnInstallationRunsOnItsOwn)
{
    QTemporaryDir prefix;
    QProcess install;
    install.start(QStringLiteral(VITRELIX_CMAKE),
        { "--install", QStringLiteral(VITRELIX_BUILD_DIR), "--prefix", prefix.path() });
    ASSERT_TRUE(install.waitForFinished(60'000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString program = prefix.filePath("bin/vitrelix");
    for (const char* executable : { "bin/vitrelix", "libexec/vitrelix/vitrelix-phonesim",
             "libexec/vitrelix/demo-tools/idevice_id", "libexec/vitrelix/demo-tools/iproxy" }) {
        EXPECT_TRUE(QFileInfo(prefix.filePath(executable)).isExecutable()) << executable;
    }
    const QString desktop = prefix.filePath("share/applications/local.vitrelix.Vitrelix.desktop");
    const QString metainfo = prefix.filePath("share/metainfo/local.vitrelix.Vitrelix.metainfo.xml");
    for (const QString& file :
        { desktop, metainfo, prefix.filePath("share/icons/hicolor/scalable/apps/local.vitrelix.Vitrelix.svg"),
            prefix.filePath("share/man/man1/vitrelix.1.gz"), prefix.filePath("share/doc/vitrelix/copyright"),
            prefix.filePath("share/doc/vitrelix/changelog.gz") }) {
        EXPECT_TRUE(QFileInfo(file).isFile() && QFileInfo(file).size() > 0) << file.toStdString();
    }
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 }) {
        const QImage icon(prefix.filePath(
            QStringLiteral("share/icons/hicolor/%1x%1/apps/local.vitrelix.Vitrelix.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size));
    }
    EXPECT_TRUE(valid("desktop-file-validate", { desktop }));
    EXPECT_TRUE(valid("appstreamcli", { "validate", "--no-net", metainfo }));
    EXPECT_TRUE(readWholeFile(desktop).contains("\nExec=vitrelix\n"));
    EXPECT_TRUE(readWholeFile(desktop).contains("\nIcon=local.vitrelix.Vitrelix\n"));
    EXPECT_TRUE(answers(program, { "--version" }, QStringLiteral("Vitrelix %1\n").arg(VITRELIX_VERSION)));
    EXPECT_TRUE(answers(program, { "--help" }, QStringLiteral("用法：vitrelix [选项]")));

    // The demo from the installed files alone: one Return shows the phone by the native route.
    const QString window = startDemo(program);
    ASSERT_FALSE(window.isEmpty());
    const QRect area = xWindowGeometry(window);
    ASSERT_TRUE(runXTool("xdotool", { "windowfocus", "--sync", window }));
    ASSERT_TRUE(runXTool("xdotool", { "key", "Return" }));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return logLines().join('\n').contains("原生协议已连接：1170x2532"); }, 30'000))
        << logLines().join('\n').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return colourfulPixels(screenshot(area)) > 2000; }, 20'000))
        << "no picture of the phone on screen";
    const QList<qint64> children = descendants(app.processId());
    EXPECT_TRUE(std::any_of(children.begin(), children.end(), [&](qint64 pid) {
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath()
            == QFileInfo(prefix.filePath("libexec/vitrelix/vitrelix-phonesim")).canonicalFilePath();
    })) << "the installed simulator runs the demo";
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 15'000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::none_of(children.begin(), children.end(), running); }, 10'000));
}

} // namespace
