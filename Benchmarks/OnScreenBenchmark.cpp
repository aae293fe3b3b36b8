// What a picture costs on screen: each canvas in a 370 × 800 window on the X display, the
// phone's 1170 × 2532 pictures arriving at 60 per second, the GUI thread otherwise idle.
// Measures the GUI thread's CPU time in each frame interval (all it does for one picture:
// taking it, uploading it, drawing, presenting), the time from a picture's arrival to its
// frame being presented, and how many arrived pictures were painted, and how many were
// overtaken by a newer one before their paint.
//
// - The still canvas (VNC, capture card): pictures set on the session as a VNC frame sets
//   them, eight different ones in turn.
// - The native canvas: real H.264 (libx264, 1170 × 2532) fed to the renderer at 60 units
//   per second; the decoder thread makes the pictures.
//
// Each canvas runs three times: bare, with the performance figures ("性能信息") present but
// hidden, and with them shown, so that what the figures cost, hidden and shown, is a ratio
// within one run.
//
// Usage: vitrelix-bench-screen [seconds per run (default 10)]   (needs an X display)
#include "PaintWatcher.h"
#include "Session/VitrelSession.h"
#include "Support/H264TestStream.h"
#include "Support/RouteReports.h"
#include "UI/Picture/H264LayerView.h"
#include "UI/Picture/NativeCanvasView.h"
#include "UI/Picture/StillPictureView.h"
#include "UI/Picture/VitrelCanvas.h"
#include "UI/Viewer/PerformanceOverlay.h"
#include "Video/H264Renderer.h"
#include "Video/VideoDisplayLayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr QSize kPhone { 1170, 2532 };
constexpr QSize kWindow { 370, 800 };
constexpr double kInterval = 1000.0 / 60;

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * share))];
}

enum class Overlay { none, hidden, shown };

const char* overlayName(Overlay overlay)
{
    switch (overlay) {
    case Overlay::none:
        return "no performance figures";
    case Overlay::hidden:
        return "performance figures hidden";
    case Overlay::shown:
        return "performance figures shown";
    }
    return "";
}

// The figures over `canvas` as the connected view places them, reading what `display` says.
std::unique_ptr<PerformanceOverlay> addOverlay(Overlay overlay, VitrelSession& session, QWidget& canvas,
    std::function<PerformanceOverlay::DisplayFigures()> display)
{
    if (overlay == Overlay::none) {
        return nullptr;
    }
    auto figures = std::make_unique<PerformanceOverlay>(session, std::move(display), &canvas);
    figures->move(8, 44);
    figures->setVisible(overlay == Overlay::shown);
    figures->raise();
    return figures;
}

struct Figures {
    std::vector<double> cpuPerInterval; // GUI thread, ms
    std::vector<double> arrivalToPresented; // ms
    std::int64_t arrived = 0;
    std::int64_t painted = 0;
    std::int64_t overtaken = -1; // in the decoder's slot (native only)
};

// Calls `deliver` 60 times a second for `seconds` (the first second warms up, unmeasured),
// sampling the GUI thread's CPU time at each delivery; the event loop sleeps in between.
// Each delivery is then watched for the paint that shows it (`painted` moving on).
void run(QWidget& view, int seconds, const std::function<void(int index)>& deliver,
    const std::function<std::int64_t()>& painted, Figures& figures)
{
    const int total = 60 * (seconds + 1);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setSingleShot(true);
    int index = 0;
    double lastCpu = threadCpuMs();
    Clock::time_point arrival;
    std::int64_t paintedAtArrival = 0;
    bool waiting = false;
    // After each paint of the view (and the flush to the display that follows it in the
    // same turn of the event loop): has the picture delivered last reached the screen?
    PaintWatcher watcher(view, [&] {
        if (waiting && painted() > paintedAtArrival) {
            figures.arrivalToPresented.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - arrival).count());
            waiting = false;
        }
    });
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double cpu = threadCpuMs();
        if (index > 60) {
            figures.cpuPerInterval.push_back(cpu - lastCpu);
        }
        lastCpu = cpu;
        arrival = Clock::now();
        paintedAtArrival = painted();
        waiting = index > 60;
        deliver(index);
        if (++index == total) {
            loop.quit();
            return;
        }
        tick.start(int(std::max<qint64>(0, qint64((index + 1) * kInterval) - clock.elapsed())));
    });
    tick.start(int(kInterval));
    loop.exec();
    QTest::qWait(200); // the last pictures reach the screen
}

Figures stillCanvas(int seconds, Overlay overlay)
{
    VitrelSession session;
    RouteReports::vncPicture(session, QImage(), QSizeF(kPhone));
    VitrelCanvas canvas(session);
    canvas.resize(kWindow);
    canvas.show();
    if (!QTest::qWaitForWindowExposed(&canvas)) {
        std::fprintf(stderr, "the window did not come on screen\n");
    }

    std::vector<QImage> pictures;
    for (int i = 0; i < 8; ++i) {
        QImage picture(kPhone, QImage::Format_RGB32); // as the VNC route delivers them
        picture.fill(QColor::fromHsv(i * 45, 120, 200));
        QPainter(&picture).fillRect(100, 100 + i * 200, 900, 150, Qt::white);
        pictures.push_back(picture);
    }
    Figures figures;
    StillPictureView& view = *canvas.picture();
    const auto performance = addOverlay(overlay, session, canvas, [&] {
        PerformanceOverlay::DisplayFigures display;
        display.picturesPainted = view.picturesPainted();
        return display;
    });
    const std::int64_t receivedBefore = 1; // the first picture belongs to the warm-up
    run(
        view, seconds,
        [&](int i) {
            RouteReports::vncPicture(session, pictures[std::size_t(i) % pictures.size()], QSizeF(kPhone));
        },
        [&] { return view.picturesPainted(); }, figures);
    figures.arrived = view.picturesReceived() - receivedBefore;
    figures.painted = view.picturesPainted() - receivedBefore;
    return figures;
}

Figures nativeCanvas(int seconds, Overlay overlay, const QList<QByteArray>& units)
{
    VitrelSession session;
    RouteReports::vncPicture(session, QImage(), QSizeF(kPhone));
    NativeCanvasView canvas(session);
    canvas.resize(kWindow);
    canvas.show();
    if (!QTest::qWaitForWindowExposed(&canvas)) {
        std::fprintf(stderr, "the window did not come on screen\n");
    }

    H264LayerView& view = *canvas.videoView();
    const auto decoder = std::make_shared<VideoDisplayLayer>();
    view.setVideoLayer(decoder.get());
    H264Renderer renderer;
    renderer.attach(decoder);
    Figures figures;
    const auto& layer = *decoder;
    const auto performance = addOverlay(overlay, session, canvas, [&] {
        PerformanceOverlay::DisplayFigures display;
        display.picturesPainted = view.picturesPainted();
        display.picturesDecoded = layer.picturesDecoded();
        display.picturesDropped = layer.picturesDropped() + layer.samplesSkipped();
        display.medianDecodeTime = layer.medianDecodeTime();
        return display;
    });
    std::int64_t decodedBefore = 0;
    std::int64_t droppedBefore = 0;
    std::int64_t paintedBefore = 0;
    run(
        view, seconds,
        [&](int i) {
            if (i == 61) {
                decodedBefore = layer.picturesDecoded();
                droppedBefore = layer.picturesDropped();
                paintedBefore = view.picturesPainted();
            }
            renderer.feed(units[i % units.size()]);
        },
        [&] { return view.picturesPainted(); }, figures);
    figures.arrived = layer.picturesDecoded() - decodedBefore;
    figures.overtaken = layer.picturesDropped() - droppedBefore;
    figures.painted = view.picturesPainted() - paintedBefore;
    return figures;
}

double report(const char* name, Overlay overlay, const Figures& f)
{
    const double median = percentile(f.cpuPerInterval, 0.5);
    std::printf("%s, %s\n", name, overlayName(overlay));
    std::printf(
        "  GUI thread CPU per picture: median %.2f ms, p99 %.2f ms (%.0f %% of the %.1f ms interval): %s\n",
        median, percentile(f.cpuPerInterval, 0.99), 100 * median / kInterval, kInterval,
        median <= kInterval / 4 ? "bar met" : "bar not met");
    double total = 0;
    for (const double cpu : f.cpuPerInterval) {
        total += cpu;
    }
    std::printf("  GUI thread CPU per painted picture: mean %.2f ms\n",
        f.painted > 0 ? total / double(f.painted) : 0.0);
    std::printf("  picture handed over -> painted (native: unit fed, decoding included): median %.2f ms, p99 "
                "%.2f ms\n",
        percentile(f.arrivalToPresented, 0.5), percentile(f.arrivalToPresented, 0.99));
    // A picture that is not painted always has a newer one after it, 16.7 ms later: the newest
    // is never left unpainted. Native: the decoder's slot holds one picture for the GUI thread.
    std::printf("  pictures arrived %lld, painted %lld, overtaken by the next one before their paint %lld",
        (long long)f.arrived, (long long)f.painted, (long long)(f.arrived - f.painted));
    if (f.overtaken >= 0) {
        std::printf(" (%lld of them in the decoder's slot)", (long long)f.overtaken);
    }
    std::printf("\n");
    return median;
}

// The GUI thread's median CPU per picture with the figures hidden and shown, against none
// (the median: one stall of the shared machine moves a mean by more than the figures cost).
void reportRatios(const char* name, const double (&median)[3])
{
    if (median[0] > 0) {
        std::printf(
            "%s: GUI thread CPU per picture (median), figures hidden / none %.3f, shown / none %.3f\n", name,
            median[1] / median[0], median[2] / median[0]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const Overlay overlays[] = { Overlay::none, Overlay::hidden, Overlay::shown };
    double still[3] = {};
    for (int i = 0; i < 3; ++i) {
        still[i] = report("still canvas (VNC, capture card)", overlays[i], stillCanvas(seconds, overlays[i]));
    }
    std::fprintf(stderr, "encoding the stream with ffmpeg…\n");
    const QList<QByteArray> units = H264TestStream::encode(kPhone, 240, 120).accessUnits();
    double native[3] = {};
    for (int i = 0; i < 3; ++i) {
        native[i] = report("native canvas (H.264)", overlays[i], nativeCanvas(seconds, overlays[i], units));
    }
    reportRatios("still canvas", still);
    reportRatios("native canvas", native);
    return 0;
}
