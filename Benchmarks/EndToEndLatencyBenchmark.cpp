// Touch to glass on loopback, on both routes: a touch goes to the phone simulator, which draws
// its effect and stamps each picture with its frame number (--latency-mark); the picture
// comes back (H.264 on the native route, RFB on TrollVNC) and is painted in a 370 × 800 window
// on the X display, the way the application draws on this machine. Every stage is stamped on
// the machine's monotonic clock, which both processes share: touch sent, received by the
// simulator (its input log), the picture showing it drawn, encoded and handed to the
// server (its frame log), received here, decoded (native) or turned into a picture (VNC),
// and painted (after the paint, flushed to the display).
//
// Bar of the native route: touch → decoded picture ≤ the simulator's drawing and encoding
// of a picture + our decoding of one + one frame interval; touch → painted ≤ that + one
// more interval. The references are medians over the same run.
//
// Usage: vitrelix-bench-latency [touches (default 40)] [fps (default 60)]   (needs an X display)
#include "LatencyMark.h"
#include "Native/NativeConnection.h"
#include "PaintWatcher.h"
#include "Session/VitrelSession.h"
#include "Support/PhoneSimProcess.h"
#include "Support/TestSupport.h"
#include "UI/Picture/H264LayerView.h"
#include "UI/Picture/StillPictureView.h"
#include "UI/Picture/VitrelCanvas.h"
#include "VNC/EmbeddedVNCConnection.h"
#include "Video/H264Renderer.h"
#include "Video/VideoDisplayLayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds on the monotonic clock the simulator stamps with.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t microseconds(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

template <typename Predicate> bool runUntil(Predicate&& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The simulator's stamps of each picture, from its frame log.
struct FrameStamps {
    std::int64_t start = 0;
    std::int64_t drawn = 0;
    std::int64_t encoded = 0;
    std::int64_t sent = 0;
};

std::map<std::uint32_t, FrameStamps> readFrameLog(const QString& path)
{
    std::map<std::uint32_t, FrameStamps> frames;
    for (const QByteArray& line : readWholeFile(path).split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty()) {
            frames[std::uint32_t(entry.value("frame").toInteger())]
                = { entry.value("start").toInteger(), entry.value("drawn").toInteger(),
                      entry.value("encoded").toInteger(), entry.value("sent").toInteger() };
        }
    }
    return frames;
}

// One touch, followed through every stage (microseconds on the shared clock).
struct Journey {
    std::int64_t sent = 0;
    std::int64_t received = 0; // by the simulator
    std::uint32_t frame = 0; // the first frame drawn after it
    std::uint16_t shownMark = 0; // the frame of the first picture here that shows it
    std::int64_t arrived = 0; // the unit or the picture reached this process
    std::int64_t ready = 0; // decoded (native) or a picture on the GUI thread (VNC)
    std::int64_t painted = 0;
};

// What every route provides: a way to touch, and the pictures it received and painted.
struct Pictures {
    std::function<void(bool down)> touch;
    // A picture here: its latency mark, when its data arrived, when it was ready.
    struct Picture {
        std::uint16_t mark;
        std::int64_t arrived;
        std::int64_t ready;
    };
    std::vector<Picture> received; // in order
    std::map<std::int64_t, std::int64_t> paintedAt; // index into received → paint time
    std::int64_t newestPainted = -1;
};

std::vector<Journey> follow(PhoneSimProcess& sim, Pictures& pictures, int touches, int fps)
{
    // A finger does not wait for a picture to arrive: touches come at any moment of a frame
    // interval (a fixed seed, so that runs can be compared).
    QRandomGenerator phase(20261213);
    std::vector<Journey> journeys;
    for (int i = 0; i < touches; ++i) {
        const std::size_t settle = pictures.received.size() + 5;
        runUntil([&] { return pictures.received.size() >= settle; }, 5000);
        QElapsedTimer delay;
        delay.start();
        const int offsetMs = int(phase.bounded(1000 / fps + 1));
        runUntil([&] { return delay.elapsed() >= offsetMs; }, 1000);
        Journey journey;
        journey.sent = now();
        pictures.touch(i % 2 == 0);
        if (!runUntil([&] { return sim.inputs().size() > i; }, 5000)) {
            std::fprintf(stderr, "the touch did not arrive\n");
            break;
        }
        const QJsonObject logged = sim.inputs().at(i);
        journey.received = logged.value("mono").toInteger();
        journey.frame = std::uint32_t(logged.value("frame").toInteger());
        const auto shows = [&](const Pictures::Picture& p) {
            return std::int16_t(p.mark - std::uint16_t(journey.frame)) >= 0;
        };
        std::optional<std::size_t> first;
        const bool painted = runUntil(
            [&] {
                if (!first) {
                    for (std::size_t k = pictures.received.size(); k-- > 0;) {
                        if (!shows(pictures.received[k])) {
                            break;
                        }
                        first = k;
                    }
                }
                if (!first) {
                    return false;
                }
                // The first paint of this picture or of a later one.
                const auto paint = pictures.paintedAt.lower_bound(std::int64_t(*first));
                if (paint == pictures.paintedAt.end()) {
                    return false;
                }
                journey.painted = paint->second;
                return true;
            },
            5000);
        if (!painted) {
            std::fprintf(stderr, "no painted picture showed frame %u\n", journey.frame);
            break;
        }
        const Pictures::Picture& picture = pictures.received[*first];
        journey.shownMark = picture.mark;
        journey.arrived = picture.arrived;
        journey.ready = picture.ready;
        journeys.push_back(journey);
    }
    return journeys;
}

void report(const char* route, const std::vector<Journey>& journeys,
    const std::map<std::uint32_t, FrameStamps>& frames, bool native, double decodeMs, int fps)
{
    std::vector<double> toReceived, toDrawStart, drawing, encoding, toHandedOver, toArrived, toReady,
        toPainted, totalReady, totalPainted;
    for (const Journey& j : journeys) {
        // The simulator's frame numbers wrap at 16 bits in the mark: find the frame in the log.
        const auto frame = std::find_if(frames.lower_bound(j.frame), frames.end(),
            [&](const auto& entry) { return std::uint16_t(entry.first) == j.shownMark; });
        if (frame == frames.end()) {
            continue;
        }
        const FrameStamps& f = frame->second;
        const auto ms = [](std::int64_t a, std::int64_t b) { return double(b - a) / 1000.0; };
        toReceived.push_back(ms(j.sent, j.received));
        toDrawStart.push_back(ms(j.received, f.start));
        drawing.push_back(ms(f.start, f.drawn));
        if (native) {
            encoding.push_back(ms(f.drawn, f.encoded));
        }
        toHandedOver.push_back(ms(native ? f.encoded : f.drawn, f.sent));
        toArrived.push_back(ms(f.sent, j.arrived));
        toReady.push_back(ms(j.arrived, j.ready));
        toPainted.push_back(ms(j.ready, j.painted));
        totalReady.push_back(ms(j.sent, j.ready));
        totalPainted.push_back(ms(j.sent, j.painted));
    }
    std::printf("\n%s: %zu touches at %d fps, 1170x2532, painted in a 370x800 window\n", route,
        totalPainted.size(), fps);
    const auto line = [](const char* what, const std::vector<double>& values) {
        std::printf("  %-58s median %6.2f ms  p99 %6.2f ms\n", what, median(values), percentile99(values));
    };
    line("touch sent -> received by the simulator", toReceived);
    line("received -> the next picture started (waiting for the frame)", toDrawStart);
    line("drawing the picture", drawing);
    if (native) {
        line("encoding it (libx264)", encoding);
        line("encoded -> handed to the socket", toHandedOver);
        line("handed over -> its unit fed to our renderer", toArrived);
        line("fed -> decoded", toReady);
    } else {
        line("drawn -> handed to the VNC server", toHandedOver);
        line("handed over -> the update finished in our client", toArrived);
        line("finished -> the picture on the GUI thread", toReady);
    }
    line("ready -> painted and flushed to the display", toPainted);
    line(native ? "TOTAL touch -> decoded picture" : "TOTAL touch -> picture on the GUI thread", totalReady);
    line("TOTAL touch -> painted", totalPainted);
    if (native) {
        const double interval = 1000.0 / fps;
        const double encode = median(drawing) + median(encoding);
        const double bar = encode + decodeMs + interval;
        std::printf("  bar: simulator draw+encode %.2f + decode %.2f + interval %.2f = %.2f ms\n", encode,
            decodeMs, interval, bar);
        std::printf(
            "  touch -> decoded: %.2f x the bar (%s); touch -> painted: %.2f x (bar + one interval, %s)\n",
            median(totalReady) / bar, median(totalReady) <= bar ? "met" : "not met",
            median(totalPainted) / (bar + interval),
            median(totalPainted) <= bar + interval ? "met" : "not met");
    }
}

void nativeRoute(int touches, int fps)
{
    QTemporaryDir folder;
    const QString frameLog = folder.filePath("frames.jsonl");
    PhoneSimProcess sim({ "--latency-mark", "--fps", QString::number(fps), "--frame-log", frameLog });
    if (!sim.isRunning()) {
        return;
    }
    H264LayerView view;
    view.resize(370, 800);
    view.show();
    const auto layer = std::make_shared<VideoDisplayLayer>();
    view.setVideoLayer(layer.get());
    H264Renderer renderer;
    renderer.attach(layer);
    NativeConnection connection("127.0.0.1", std::uint16_t(sim.nativePort()));
    // When each unit reached the renderer: its sample's time comes after this, before the next.
    std::vector<std::pair<Clock::time_point, std::int64_t>> fed;
    connection.onAccessUnit = [&](const QByteArray& unit) {
        const Clock::time_point before = Clock::now();
        fed.emplace_back(before, microseconds(before));
        renderer.feed(unit);
    };
    Pictures pictures;
    std::vector<double> decodeTimes;
    // After the view's own handler: the picture it took is its current one.
    QObject::connect(layer.get(), &VideoDisplayLayer::pictureAvailable, &view, [&] {
        const auto& picture = view.currentPicture();
        if (!picture || std::int64_t(pictures.received.size()) >= view.picturesShown()) {
            return;
        }
        const auto unit = std::upper_bound(fed.begin(), fed.end(), picture->presentationTime(),
            [](Clock::time_point t, const auto& entry) { return t < entry.first; });
        const std::int64_t arrived = unit == fed.begin() ? 0 : std::prev(unit)->second;
        const auto mark
            = LatencyMark::read(picture->plane(0), picture->stride(0), picture->width(), picture->height());
        pictures.received.push_back({ mark.value_or(0), arrived, microseconds(picture->readyTime()) });
        if (arrived != 0 && pictures.received.size() > 10) {
            decodeTimes.push_back(double(microseconds(picture->readyTime()) - arrived) / 1000.0);
        }
    });
    PaintWatcher watcher(view, [&] {
        const std::int64_t shown = view.paintedPictureNumber(); // 1 for the first
        if (shown > 0 && shown - 1 > pictures.newestPainted) {
            pictures.newestPainted = shown - 1;
            pictures.paintedAt.emplace(shown - 1, now());
        }
    });
    pictures.touch = [&](bool down) {
        connection.send({ { "t", "touch" }, { "x", 300 }, { "y", 1200 }, { "p", down ? "down" : "up" } });
    };
    connection.start();
    if (!runUntil([&] { return pictures.received.size() > 10; }, 20'000)) {
        std::fprintf(stderr, "no pictures from the simulator\n");
        return;
    }
    const std::vector<Journey> journeys = follow(sim, pictures, touches, fps);
    connection.stop();
    sim.stop();
    report("native route (H.264)", journeys, readFrameLog(frameLog), true, median(decodeTimes), fps);
}

void vncRoute(int touches, int fps)
{
    QTemporaryDir folder;
    const QString frameLog = folder.filePath("frames.jsonl");
    PhoneSimProcess sim({ "--latency-mark", "--fps", QString::number(fps), "--frame-log", frameLog });
    if (!sim.isRunning()) {
        return;
    }
    VitrelSession session;
    VitrelCanvas canvas(session);
    canvas.resize(370, 800);
    canvas.show();
    StillPictureView& view = *canvas.picture();
    Pictures pictures;
    std::map<qint64, std::size_t> byKey;
    QObject::connect(&session, &VitrelSession::imageChanged, &canvas, [&] {
        const QImage& image = session.image();
        if (image.isNull() || byKey.count(image.cacheKey())) {
            return;
        }
        const std::int64_t ready = now();
        byKey[image.cacheKey()] = pictures.received.size();
        pictures.received.push_back({ LatencyMark::read(image).value_or(0),
            microseconds(session.vncRoute().connection()->lastFrameArrival()), ready });
    });
    PaintWatcher watcher(view, [&] {
        const auto picture = byKey.find(view.paintedImageKey());
        if (picture != byKey.end() && std::int64_t(picture->second) > pictures.newestPainted) {
            pictures.newestPainted = std::int64_t(picture->second);
            pictures.paintedAt.emplace(picture->second, now());
        }
    });
    pictures.touch = [&](bool down) {
        session.sendTouch(down ? TouchPhase::began : TouchPhase::ended, { 300, 1200 });
    };
    session.testTrollVNCViaNetwork("127.0.0.1", std::uint16_t(sim.rfbPort()), sim.password());
    if (!runUntil([&] { return session.isVNCActive() && pictures.received.size() > 3; }, 20'000)) {
        std::fprintf(stderr, "no pictures over VNC\n");
        return;
    }
    const std::vector<Journey> journeys = follow(sim, pictures, touches, fps);
    session.disconnect();
    sim.stop();
    report("TrollVNC route (RFB)", journeys, readFrameLog(frameLog), false, 0, fps);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    av_log_set_level(AV_LOG_WARNING);
    const int touches = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    const int fps = argc > 2 ? std::max(10, std::atoi(argv[2])) : 60;
    nativeRoute(touches, fps);
    vncRoute(touches, fps);
    return 0;
}
