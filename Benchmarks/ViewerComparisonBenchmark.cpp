// Side by side with the viewer a user would pick instead: the phone simulator serves a
// screen that changes all over 60 times a second over VNC (540 × 1168, shown unscaled),
// first to Vitrelix's Wi‑Fi route (its window, in this process), then to TigerVNC's
// vncviewer, each for the same time, one after the other in one run. For each: the CPU
// seconds its process spent (all threads: VNC client, GUI, the software OpenGL of this
// machine) per frame painted, and the frames the server sent it.
//
// Usage: vitrelix-bench-viewer [seconds per viewer (default 10)]   (needs an X display and vncviewer)
#include "Session/VitrelSession.h"
#include "Support/PhoneSimProcess.h"
#include "Support/TestSupport.h"
#include "UI/App/ContentView.h"
#include "UI/App/VitrelixWindow.h"
#include "UI/Picture/StillPictureView.h"
#include "UI/Picture/VitrelCanvas.h"
#include "UI/Viewer/ConnectedView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr QSize kPhone { 540, 1168 };

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double childCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong())
        / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of this process, by thread name (threads of one name summed).
QMap<QString, double> threadCpuSeconds()
{
    QMap<QString, double> byName;
    for (const QString& task :
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        QString name = QString::fromUtf8(comm.readAll().trimmed());
        name.remove(QRegularExpression(QStringLiteral("[0-9]+$"))); // llvmpipe-0, llvmpipe-1: one line
        byName[name] += double(fields.value(11).toLongLong() + fields.value(12).toLongLong())
            / double(sysconf(_SC_CLK_TCK));
    }
    return byName;
}

struct Phase {
    QMap<QString, double> threads; // this process only
    double cpuSeconds = 0;
    std::int64_t painted = 0;
    std::int64_t serverUpdates = 0;
    double seconds = 0;
};

class Server {
public:
    Server()
        : sim({ "--size", QStringLiteral("%1x%2").arg(kPhone.width()).arg(kPhone.height()), "--fps", "60",
            "--churn", "--stats", folder.filePath("stats.json") })
    {
    }
    std::int64_t updatesSent() const
    {
        QFile file(folder.filePath("stats.json"));
        return file.open(QIODevice::ReadOnly)
            ? QJsonDocument::fromJson(file.readAll()).object().value("vncUpdates").toInteger()
            : 0;
    }
    QTemporaryDir folder;
    PhoneSimProcess sim;
};

// Lets the viewer warm up, then measures it for `seconds`.
template <typename Cpu, typename Painted> Phase measure(Server& server, int seconds, Cpu cpu, Painted painted)
{
    QTest::qWait(3000);
    Phase phase;
    const double cpuBefore = cpu();
    const QMap<QString, double> threadsBefore = threadCpuSeconds();
    const std::int64_t paintedBefore = painted();
    const std::int64_t updatesBefore = server.updatesSent();
    QTest::qWait(seconds * 1000 + 600); // the stats file is rewritten twice a second
    phase.cpuSeconds = cpu() - cpuBefore;
    const QMap<QString, double> threadsAfter = threadCpuSeconds();
    for (auto it = threadsAfter.begin(); it != threadsAfter.end(); ++it) {
        phase.threads[it.key()] = it.value() - threadsBefore.value(it.key());
    }
    phase.painted = painted() - paintedBefore;
    phase.serverUpdates = server.updatesSent() - updatesBefore;
    phase.seconds = seconds + 0.6;
    return phase;
}

Phase vitrelix(Server& server, int seconds)
{
    VitrelSession session;
    VitrelixWindow window(session, PasswordStore::inMemory(server.sim.password()), {});
    window.resize(kPhone + QSize(16, 16)); // the canvas keeps 8 points of black around the picture
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window did not come on screen\n");
    }
    session.testTrollVNCViaNetwork("127.0.0.1", std::uint16_t(server.sim.rfbPort()), server.sim.password());
    if (!QTest::qWaitFor([&] { return window.contentView()->showsConnectedView(); }, 10'000)) {
        std::fprintf(stderr, "Vitrelix did not connect\n");
        return {};
    }
    StillPictureView& view = *window.contentView()->connectedView()->stillCanvas()->picture();
    Phase phase = measure(server, seconds, processCpuSeconds, [&] { return view.picturesPainted(); });
    session.disconnect();
    return phase;
}

Phase vncviewer(Server& server, int seconds)
{
    const QString passwordFile = server.folder.filePath("passwd");
    QProcess vncpasswd;
    vncpasswd.setStandardOutputFile(passwordFile);
    vncpasswd.start("vncpasswd", { "-f" });
    vncpasswd.write(server.sim.password().toUtf8() + '\n');
    vncpasswd.closeWriteChannel();
    vncpasswd.waitForFinished();

    QProcess viewer;
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.setStandardOutputFile(QProcess::nullDevice());
    viewer.start("vncviewer",
        { "-passwd", passwordFile, "-Shared=1", "-FullScreen=0", "-RemoteResize=0",
            QStringLiteral("127.0.0.1::%1").arg(server.sim.rfbPort()) });
    if (!viewer.waitForStarted()) {
        std::fprintf(stderr, "vncviewer did not start (Debian: tigervnc-viewer)\n");
        return {};
    }
    const qint64 pid = viewer.processId();
    Phase phase = measure(
        server, seconds, [&] { return childCpuSeconds(pid); }, [] { return std::int64_t(0); });
    phase.threads.clear(); // another process
    viewer.terminate();
    viewer.waitForFinished();
    return phase;
}

void report(const char* name, const Phase& phase, bool countsItsPaints)
{
    const std::int64_t frames = countsItsPaints ? phase.painted : phase.serverUpdates;
    std::printf(
        "%-10s CPU %.2f s in %.1f s (%.0f %% of a core), frames painted %lld%s, sent by the server %lld "
        "(%.1f/s): %.2f ms CPU a frame\n",
        name, phase.cpuSeconds, phase.seconds, 100 * phase.cpuSeconds / phase.seconds, (long long)frames,
        countsItsPaints ? "" : " (each one sent)", (long long)phase.serverUpdates,
        double(phase.serverUpdates) / phase.seconds,
        frames > 0 ? 1000 * phase.cpuSeconds / double(frames) : 0.0);
    for (auto it = phase.threads.begin(); it != phase.threads.end(); ++it) {
        if (it.value() >= 0.05) {
            std::printf("    thread %-18s %.2f s\n", qPrintable(it.key()), it.value());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;
    Server server;
    if (!server.sim.isRunning()) {
        return 1;
    }
    const Phase ours = vitrelix(server, seconds);
    const Phase theirs = vncviewer(server, seconds);
    std::printf("a %dx%d screen changing all over 60 times a second, shown unscaled\n", kPhone.width(),
        kPhone.height());
    report("Vitrelix", ours, true);
    report("vncviewer", theirs, false);
    const double oursPerFrame = ours.painted > 0 ? ours.cpuSeconds / double(ours.painted) : 0;
    const double theirsPerFrame
        = theirs.serverUpdates > 0 ? theirs.cpuSeconds / double(theirs.serverUpdates) : 0;
    if (oursPerFrame > 0 && theirsPerFrame > 0) {
        const double ratio = oursPerFrame / theirsPerFrame;
        std::printf("Vitrelix / vncviewer, CPU per frame: %.2f x (bar 1.0 x, heading for 0.7 x): %s\n", ratio,
            ratio <= 1.0 ? "met" : "not met");
    }
    return 0;
}
