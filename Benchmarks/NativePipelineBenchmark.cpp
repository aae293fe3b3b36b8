// Replays a real 1170×2532 60 fps H.264 stream from a loopback server through
// NativeConnection → H264Renderer → VideoDisplayLayer, and times each access unit from the
// server's write to its decoded picture being ready for display. Beside it, in the same
// run, a bare libavcodec loop decodes the same units with the same settings. Prints both
// distributions and their ratio, the frame rate sustained, pictures dropped and how many
// access units late any picture was. The pipeline runs six times, in turn plain, with a
// recording of the stream (NativeRecorder, no re-encoding) and with the 30-second replay
// buffer (RecentSamples) on, for what each costs: the GUI thread's time per unit, the
// pipeline's ratio, and the buffer's memory.
//
// Usage: vitrelix-bench-native [frames (default 600)]
#include "Native/NativeConnection.h"
#include "Native/NativeFrame.h"
#include "Platform/LoopbackPort.h"
#include "Recording/NativeRecorder.h"
#include "Recording/RecentSamples.h"
#include "Support/H264TestStream.h"
#include "Video/H264Renderer.h"
#include "Video/VideoDisplayLayer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
    double median;
    double p99;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
    };
    return { at(0.5), at(0.99) };
}

// Samples as the renderer makes them, kept instead of decoded.
class SampleCollector : public VideoSampleSink {
public:
    void enqueue(VideoSample sample) override { samples.push_back(std::move(sample)); }
    Status status() const override { return Status::rendering; }
    std::size_t queuedSamples() const override { return 0; }
    void flush() override { }
    std::vector<VideoSample> samples;
};

// The reference: libavcodec alone, configured as the layer configures it. Back to back,
// or paced at 60 units per second as the pipeline receives them (idle cores between units
// cost the decoder's threads something too, so that is the like-for-like reference).
std::vector<double> bareDecodeTimes(const std::vector<VideoSample>& samples, bool paced)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const QByteArray& avcC = samples.front().format->avcC();
    context->extradata = static_cast<uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, avcC.constData(), avcC.size());
    context->extradata_size = int(avcC.size());
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = 2;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<double> times;
    auto next = Clock::now();
    for (const VideoSample& sample : samples) {
        if (paced) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(16'667);
        }
        const auto start = Clock::now();
        av_new_packet(packet, int(sample.data.size()));
        std::memcpy(packet->data, sample.data.constData(), sample.data.size());
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        bool got = false;
        while (avcodec_receive_frame(context, frame) == 0) {
            got = true;
            av_frame_unref(frame);
        }
        if (got) {
            times.push_back(milliseconds(Clock::now() - start));
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return times;
}

} // namespace

struct Run {
    Summary pipeline;
    Summary toRenderer;
    Summary toPicture;
    Summary guiPerUnitUs;
    double firstPicture = 0;
    std::size_t pictures = 0;
    std::int64_t dropped = 0;
    std::int64_t skipped = 0;
    std::int64_t decodeErrors = 0;
    double picturesPerSecond = 0;
    std::ptrdiff_t lateCount = 0;
    std::size_t measured = 0;
    int worstLate = 0;
    std::int64_t recordingDropped = 0;
    qsizetype recordedFiles = 0;
    QString recordingError;
    std::size_t replayBytes = 0;
    double replaySeconds = 0;
};

enum class Extra { none, recording, replay };

const char* extraName(Extra extra)
{
    switch (extra) {
    case Extra::none:
        return "plain";
    case Extra::recording:
        return "recording";
    case Extra::replay:
        return "replay buffer on";
    }
    return "";
}

double threadCpuMicroseconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// One pass of the units through a loopback server at 60 a second and the client side.
Run runPipeline(const QList<QByteArray>& units, int frames, Extra extra)
{
    // The loopback server, pacing units at 60 per second.
    std::uint16_t port = 0;
    const int listener = LoopbackPort::listen(&port);
    std::vector<Clock::time_point> sent(units.size());
    std::thread server([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const QByteArray info = NativeFrame::encode(NativeFrame::info, R"({"w":1170,"h":2532})");
        (void)!::write(peer, info.constData(), size_t(info.size()));
        auto next = Clock::now() + 100ms;
        for (int i = 0; i < units.size(); ++i) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(16'667);
            const QByteArray frame = NativeFrame::encode(NativeFrame::video, units[i]);
            sent[i] = Clock::now();
            qsizetype offset = 0;
            while (offset < frame.size()) {
                const ssize_t n = ::write(peer, frame.constData() + offset, size_t(frame.size() - offset));
                if (n <= 0) {
                    break;
                }
                offset += n;
            }
        }
        std::this_thread::sleep_for(500ms);
        ::close(peer);
    });

    // The client side, as the product wires it; with a recording of the stream when asked.
    auto layer = std::make_shared<VideoDisplayLayer>();
    H264Renderer renderer;
    renderer.attach(layer);
    QTemporaryDir recordings;
    std::unique_ptr<NativeRecorder> recorder;
    RecentSamples replay(RecentSamples::Limits { std::chrono::seconds(30), 256 * 1024 * 1024, true });
    if (extra == Extra::recording) {
        recorder = std::make_unique<NativeRecorder>(
            recordings.path(), QDateTime::currentDateTime(), NativeRecorder::Limits {});
        renderer.onSample = [&](const VideoSample& sample) { recorder->push(sample); };
    } else if (extra == Extra::replay) {
        renderer.onSample = [&](const VideoSample& sample) { replay.add(sample); };
    }
    std::vector<double> guiPerUnit; // the GUI thread's CPU time for each unit: renderer and recording
    NativeConnection connection(QStringLiteral("127.0.0.1"), port);
    std::vector<Clock::time_point> fed;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> pictures; // presentation, ready
    connection.onAccessUnit = [&](QByteArray unit) {
        fed.push_back(Clock::now());
        const double cpu = threadCpuMicroseconds();
        renderer.feed(unit);
        guiPerUnit.push_back(threadCpuMicroseconds() - cpu);
    };
    connection.consumerBusy = [&] { return layer->queuedSamples() >= VideoSampleSink::kBacklog; };
    QEventLoop loop; // a real event loop: QTest's waits sleep between turns
    connection.onClose = [&](std::optional<QString>) { loop.quit(); };
    QObject::connect(layer.get(), &VideoDisplayLayer::pictureAvailable, [&] {
        const auto picture = layer->currentPicture();
        pictures.emplace_back(picture->presentationTime(), picture->readyTime());
    });
    connection.start();
    QTimer::singleShot(frames * 17 + 30'000, &loop, &QEventLoop::quit);
    loop.exec();
    server.join();
    ::close(listener);

    // Match pictures to units through the time each unit was fed to the renderer.
    std::vector<double> latency;
    std::vector<double> toRenderer; // server write -> renderer fed (socket, framing, hop to the GUI thread)
    std::vector<double> toPicture; // renderer fed -> picture ready (queue to the decoder thread, decode)
    std::vector<int> lateBy;
    // The first units open the decoder: they are reported apart, not in the distribution.
    constexpr std::size_t kWarmUp = 10;
    double firstPicture = 0;
    for (const auto& [presentation, ready] : pictures) {
        const auto k = std::size_t(std::upper_bound(fed.begin(), fed.end(), presentation) - fed.begin()) - 1;
        if (k == 0) {
            firstPicture = milliseconds(ready - sent[0]);
        }
        if (k >= sent.size() || k < kWarmUp) {
            continue;
        }
        latency.push_back(milliseconds(ready - sent[k]));
        toRenderer.push_back(milliseconds(fed[k] - sent[k]));
        toPicture.push_back(milliseconds(ready - fed[k]));
        int late = 0;
        while (k + late + 1 < sent.size() && sent[k + late + 1] <= ready) {
            ++late;
        }
        lateBy.push_back(late);
    }
    const Summary pipeline = summarise(latency);
    const double seconds
        = std::chrono::duration<double>(pictures.back().second - pictures.front().second).count();
    const int worstLate = *std::max_element(lateBy.begin(), lateBy.end());
    const auto lateCount = std::count_if(lateBy.begin(), lateBy.end(), [](int n) { return n > 0; });
    Run run { pipeline, summarise(toRenderer), summarise(toPicture), summarise(guiPerUnit), firstPicture,
        pictures.size(), layer->picturesDropped(), layer->samplesSkipped(), layer->decodeErrors(),
        double(pictures.size() - 1) / seconds, lateCount, lateBy.size(), worstLate, 0, 0, QString() };
    run.replayBytes = replay.bytes();
    run.replaySeconds = std::chrono::duration<double>(replay.span()).count();
    if (recorder) {
        run.recordingDropped = recorder->samplesDropped();
        const auto result = recorder->finish();
        run.recordedFiles = result.files.size();
        run.recordingError = result.error.value_or(QString());
    }
    return run;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(60, std::atoi(argv[1])) : 600;

    std::printf("Encoding %d frames of 1170x2532 at 60 fps with libx264...\n", frames);
    const auto stream = H264TestStream::encode({ 1170, 2532 }, frames, 120);
    const QList<QByteArray> units = stream.accessUnits();
    qint64 totalBytes = 0;
    for (const QByteArray& unit : units) {
        totalBytes += unit.size();
    }
    std::printf("%lld access units, %.1f KB each on average\n", (long long)units.size(),
        double(totalBytes) / double(units.size()) / 1024.0);

    // Reference decode of the very samples the renderer makes.
    H264Renderer collecting;
    auto collector = std::make_shared<SampleCollector>();
    collecting.attach(collector);
    for (const QByteArray& unit : units) {
        collecting.feed(unit);
    }
    const Summary bareBackToBack = summarise(bareDecodeTimes(collector->samples, false));
    const Summary bare = summarise(bareDecodeTimes(collector->samples, true));

    std::printf("\nbare decode, back to back   median %6.2f ms   p99 %6.2f ms\n", bareBackToBack.median,
        bareBackToBack.p99);
    std::printf("bare decode, paced 60/s     median %6.2f ms   p99 %6.2f ms\n", bare.median, bare.p99);

    // The pipeline plain, recording and with the replay buffer, twice in turn: the
    // machine's own drift falls on all alike.
    constexpr Extra kOrder[] = { Extra::none, Extra::recording, Extra::replay };
    constexpr int kPasses = 6;
    Run runs[kPasses];
    for (int i = 0; i < kPasses; ++i) {
        std::fprintf(stderr, "pipeline pass %d of %d (%s)...\n", i + 1, kPasses, extraName(kOrder[i % 3]));
        runs[i] = runPipeline(units, frames, kOrder[i % 3]);
    }
    double ratio[3] = {};
    for (int i = 0; i < kPasses; ++i) {
        const Run& run = runs[i];
        const Extra extra = kOrder[i % 3];
        std::printf("\n%s (pass %d)\n", extraName(extra), i + 1);
        std::printf("server write -> picture     median %6.2f ms   p99 %6.2f ms\n", run.pipeline.median,
            run.pipeline.p99);
        std::printf("  of which write -> fed     median %6.2f ms   p99 %6.2f ms\n", run.toRenderer.median,
            run.toRenderer.p99);
        std::printf("  of which fed -> picture   median %6.2f ms   p99 %6.2f ms\n", run.toPicture.median,
            run.toPicture.p99);
        std::printf("GUI thread per unit (renderer%s)  median %6.1f us   p99 %6.1f us\n",
            extra == Extra::none ? "" : (extra == Extra::recording ? " and recording" : " and replay buffer"),
            run.guiPerUnitUs.median, run.guiPerUnitUs.p99);
        std::printf("ratio to paced bare         median %6.2f x    p99 %6.2f x    (bars: 1.25 x, 2 x)\n",
            run.pipeline.median / bare.median, run.pipeline.p99 / bare.p99);
        std::printf("ratio to back-to-back bare  median %6.2f x    p99 %6.2f x\n",
            run.pipeline.median / bareBackToBack.median, run.pipeline.p99 / bareBackToBack.p99);
        std::printf("first picture (decoder opening included): %.2f ms after its unit was written\n",
            run.firstPicture);
        std::printf("pictures %zu of %lld, dropped before display %lld, skipped before decoding %lld, decode "
                    "errors %lld\n",
            run.pictures, (long long)units.size(), (long long)run.dropped, (long long)run.skipped,
            (long long)run.decodeErrors);
        std::printf("sustained %.1f pictures/s\n", run.picturesPerSecond);
        std::printf(
            "after warm-up, pictures ready after the next unit was sent: %lld of %zu (worst: %d units "
            "late)\n",
            (long long)run.lateCount, run.measured, run.worstLate);
        if (extra == Extra::recording) {
            std::printf("recording: %lld file(s), %lld units dropped%s%s\n", (long long)run.recordedFiles,
                (long long)run.recordingDropped,
                run.recordingError.isEmpty() ? "" : ", failed: ", qPrintable(run.recordingError));
        }
        if (extra == Extra::replay && run.replaySeconds > 0) {
            std::printf("replay buffer: %.1f MB for %.1f s of stream (30 s: %.1f MB)\n",
                double(run.replayBytes) / 1e6, run.replaySeconds,
                double(run.replayBytes) / 1e6 * 30.0 / run.replaySeconds);
        }
        ratio[int(extra)] += run.pipeline.median / bare.median / 2;
    }
    std::printf("\npipeline ratio to paced bare (median, mean of two passes): %.3f x plain, %.3f x "
                "recording, %.3f x replay buffer on: recording / plain %.3f (bar: 1.05), replay buffer / "
                "plain %.3f (bar: 1.02)\n",
        ratio[0], ratio[1], ratio[2], ratio[1] / ratio[0], ratio[2] / ratio[0]);
    return 0;
}
