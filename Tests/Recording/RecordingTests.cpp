// Recording against the phone simulator on each route; the files are read back with FFmpeg.
#include "Capture/CaptureDevice.h"
#include "Recording/NativeRecorder.h"
#include "Recording/PictureRecorder.h"
#include "Session/RecordingControl.h"
#include "Settings/Preferences.h"
#include "Support/H264TestStream.h"
#include "Support/PhoneRoute.h"
#include "Support/TestSupport.h"
#include "Video/H264Renderer.h"
#include "Video/VideoDisplayLayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// What FFmpeg finds in a recorded file.
struct Probe {
    bool opened = false;
    int videoStreams = 0;
    QString codec;
    QSize size;
    double durationSeconds = 0;
    AVRational averageRate { 0, 1 };
    QList<QByteArray> packets;
    QList<double> packetTimes; // seconds
    int keyPackets = 0;
    int framesDecoded = 0;
    int decodeErrors = 0;
};

Probe probe(const QString& path)
{
    Probe result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        return result;
    }
    result.opened = avformat_find_stream_info(format, nullptr) >= 0;
    int video = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++result.videoStreams;
            video = int(i);
        }
    }
    if (video < 0) {
        avformat_close_input(&format);
        return result;
    }
    const AVStream* stream = format->streams[video];
    result.codec = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
    result.size = QSize(stream->codecpar->width, stream->codecpar->height);
    result.durationSeconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0;
    result.averageRate = stream->avg_frame_rate;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            ++result.framesDecoded;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            result.packets << QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
            result.packetTimes << double(packet->pts) * av_q2d(stream->time_base);
            result.keyPackets += (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            if (avcodec_send_packet(decoder, packet) < 0) {
                ++result.decodeErrors;
            }
            drain();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return result;
}

// The samples the native route hands to its decoder, kept aside: the recording must hold
// these very bytes.
class KeptSamples {
public:
    std::vector<VideoSample> samples() const { return samples_; }
    void keep(const VideoSample& sample) { samples_.push_back(sample); }

private:
    std::vector<VideoSample> samples_; // GUI thread
};

struct Ending {
    QStringList files;
    std::optional<QString> error;
};

class RecordingTest : public ::testing::Test {
protected:
    std::unique_ptr<PhoneRoute> connect(Route route, QSize phone, const QStringList& arguments,
        NativeRecorder::Limits limits = {}, QString recordingFolder = {},
        VitrelSession::Configuration configuration = {})
    {
        configuration.recordingFolder = recordingFolder.isEmpty() ? folder.path() : recordingFolder;
        configuration.recordingLimits = limits;
        auto connected = std::make_unique<PhoneRoute>(route, phone, arguments, configuration);
        QObject::connect(&connected->session(), &VitrelSession::recordingEnded,
            [this](const QStringList& files, const std::optional<QString>& error) {
                ending = Ending { files, error };
            });
        EXPECT_TRUE(connected->connect());
        layer = std::make_shared<KeptSamples>();
        QObject::connect(&connected->session().cableRoute(), &CableRoute::sampleRendered,
            [layer = layer](const VideoSample& sample) { layer->keep(sample); });
        return connected;
    }

    QStringList partFiles() const { return QDir(folder.path()).entryList({ "*.part" }, QDir::Files); }

    // The one complete H.264 file the recording ended with, without error or part file, read back.
    Probe onlyFile()
    {
        EXPECT_TRUE(ending);
        if (!ending) {
            return {};
        }
        EXPECT_EQ(ending->error, std::nullopt);
        EXPECT_EQ(ending->files.size(), 1);
        EXPECT_TRUE(partFiles().isEmpty());
        if (ending->files.size() != 1) {
            return {};
        }
        Probe file = probe(ending->files.first());
        EXPECT_TRUE(file.opened);
        EXPECT_EQ(file.videoStreams, 1);
        EXPECT_EQ(file.codec, "h264");
        return file;
    }

    QTemporaryDir folder;
    std::shared_ptr<KeptSamples> layer;
    std::optional<Ending> ending;
};

TEST_F(RecordingTest, TheNativeRouteIsWrittenAsThePhoneSentItAtTheSpeedItCame)
{
    auto route = connect(Route::native, { 390, 844 }, { "--fps", "30", "--key-interval", "15" });
    VitrelSession& session = route->session();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !layer->samples().empty(); }, 5000));
    const std::size_t before = layer->samples().size();
    session.startRecording();
    ASSERT_TRUE(session.isRecording());
    QTest::qWait(2500);
    session.stopRecording();
    const std::vector<VideoSample> samples = layer->samples();
    const Probe file = onlyFile();
    EXPECT_EQ(file.size, QSize(390, 844));
    // From the newest key frame before the start, every unit the phone sent, byte for byte.
    std::size_t first = before;
    while (first > 0 && !samples[first - 1].keyFrame) {
        --first;
    }
    first = first > 0 ? first - 1 : 0;
    ASSERT_TRUE(samples[first].keyFrame);
    ASSERT_LT(first, samples.size());
    ASSERT_GE(file.packets.size(), 30);
    ASSERT_LE(std::size_t(file.packets.size()), samples.size() - first);
    for (qsizetype i = 0; i < file.packets.size(); ++i) {
        ASSERT_EQ(file.packets[i], samples[first + std::size_t(i)].data) << "packet " << i;
    }
    EXPECT_EQ(file.decodeErrors, 0);
    EXPECT_EQ(file.framesDecoded, file.packets.size());
    // As long as the units took to come, within a frame or two (the last unit shows for as
    // long as the interval before it, which a loaded machine may stretch).
    const std::size_t lastIndex = first + std::size_t(file.packets.size()) - 1;
    const VideoSample& last = samples[lastIndex];
    const double seen
        = std::chrono::duration<double>(last.presentationTime - samples[first].presentationTime).count();
    const double lastInterval
        = std::chrono::duration<double>(last.presentationTime - samples[lastIndex - 1].presentationTime)
              .count();
    EXPECT_NEAR(file.durationSeconds, seen, 2.0 / 30 + lastInterval)
        << "file " << file.durationSeconds << " s, seen " << seen;
}

// However the live route ends, the recording ends with it: one complete file that decodes,
// no part file, and nothing recorded behind the connect screen.
TEST_F(RecordingTest, ARecordingEndsWithItsRoute)
{
    enum class End { key, disconnect, phoneGone };
    struct Case {
        Route route;
        bool card; // the capture card's picture, VNC carrying input
        End end;
    };
    const Case cases[] = {
        { Route::native, false, End::key },
        { Route::native, false, End::disconnect },
        { Route::native, false, End::phoneGone },
        { Route::vnc, false, End::disconnect },
        { Route::vnc, false, End::phoneGone },
        { Route::vnc, true, End::disconnect },
        { Route::vnc, true, End::phoneGone },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1, %2")
                         .arg(c.route == Route::native ? "native" : (c.card ? "capture card" : "VNC"),
                             c.end == End::key              ? "the key again"
                                 : c.end == End::disconnect ? "disconnect"
                                                            : "the phone goes away")
                         .toStdString());
        removeLogFolder();
        ending.reset();
        for (const QString& file : QDir(folder.path()).entryList(QDir::Files)) {
            QFile::remove(folder.filePath(file));
        }
        VitrelSession::Configuration configuration;
        if (c.card) {
            configuration.listCaptureDevices = [] {
                return std::vector { CaptureDevice {
                    "lavfi", "testsrc2=size=1280x720:rate=30,realtime", "测试采集卡", "lavfi:test" } };
            };
        }
        auto route = connect(
            c.route, { 390, 844 }, { "--fps", "30", "--key-interval", "15" }, {}, {}, configuration);
        VitrelSession& session = route->session();
        if (c.route == Route::native) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !layer->samples().empty(); }, 10'000));
        }
        if (c.card) { // the card's own picture (720 high), not the VNC one it replaces
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return session.isCaptureCardActive() && session.image().height() == 720; }, 10'000));
        }
        session.startRecording();
        ASSERT_TRUE(session.isRecording());
        QTest::qWait(1500);
        switch (c.end) {
        case End::key:
            session.stopRecording();
            break;
        case End::disconnect:
            session.disconnect();
            break;
        case End::phoneGone:
            route->simulator().stop();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return !session.isNativeActive() && !session.isVNCActive(); }, 10'000));
            break;
        }
        EXPECT_FALSE(session.isRecording());
        const Probe file = onlyFile();
        EXPECT_EQ(file.decodeErrors, 0);
        EXPECT_GE(file.framesDecoded, 10);
        // Not a word from FFmpeg while recording and writing.
        const QStringList log = logMessages();
        EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith("FFmpeg：");
        })) << log.join('\n').toStdString();
    }
}

// The file covers the moment the key was pressed: it begins with the newest key frame
// already received, not the next one.
TEST_F(RecordingTest, ARecordingBeginsWithTheKeyFrameBeforeThePress)
{
    // A key frame every 2 s; the press comes 1.2 s after one.
    auto route = connect(Route::native, { 390, 844 }, { "--fps", "30", "--key-interval", "60" });
    VitrelSession& session = route->session();
    const auto newestKeyFrame = [&]() -> std::optional<VideoSample> {
        const std::vector<VideoSample> samples = layer->samples();
        for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
            if (it->keyFrame) {
                return *it;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return newestKeyFrame().has_value(); }, 10'000));
    // Just after a key frame, so that the next one is 2 s away.
    const auto countKeyFrames = [&] {
        const std::vector<VideoSample> samples = layer->samples();
        return std::size_t(std::count_if(
            samples.begin(), samples.end(), [](const VideoSample& sample) { return sample.keyFrame; }));
    };
    const std::size_t keyFrames = countKeyFrames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return countKeyFrames() > keyFrames; }, 5000));
    const VideoSample key = *newestKeyFrame();
    QTest::qWait(1200);
    ASSERT_EQ(newestKeyFrame()->data, key.data) << "a key frame came sooner than the phone's interval";
    session.startRecording();
    EXPECT_FALSE(session.isRecordingWaitingForKeyFrame());
    QTest::qWait(500);
    session.stopRecording();
    const Probe file = onlyFile();
    ASSERT_FALSE(file.packets.isEmpty());
    EXPECT_EQ(file.packets.first(), key.data);
    EXPECT_GE(file.durationSeconds, 1.5); // from the key frame, not from the press
    EXPECT_EQ(file.decodeErrors, 0);
}

// A phone whose only key frame came too long ago: the recording waits for the next, and
// ended before one came, it says so and leaves no file.
TEST_F(RecordingTest, ARecordingWithoutAKeyFrameSaysSoAndLeavesNoFile)
{
    removeLogFolder();
    NativeRecorder::Limits limits;
    limits.preRoll = std::chrono::milliseconds(500);
    auto route = connect(Route::native, { 390, 844 }, { "--fps", "30", "--key-interval", "100000" }, limits);
    VitrelSession& session = route->session();
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->samples().size() > 30; }, 10'000)); // past the bound
    session.startRecording();
    ASSERT_TRUE(session.isRecording());
    EXPECT_TRUE(session.isRecordingWaitingForKeyFrame());
    QTest::qWait(1000);
    session.stopRecording();
    ASSERT_TRUE(ending);
    EXPECT_TRUE(ending->files.isEmpty());
    EXPECT_EQ(ending->error, QStringLiteral("没有录到画面：手机还没有发来关键帧。"));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(logMessages().contains(QStringLiteral("录制失败：没有录到画面：手机还没有发来关键帧。")));
}

// A phone whose picture size changes thirty times a second makes at most one file a second,
// each complete and decodable.
TEST_F(RecordingTest, ASizeStormMakesAtMostOneFileASecond)
{
    for (const Route kind : { Route::native, Route::vnc }) {
        SCOPED_TRACE(kind == Route::native ? "native" : "VNC");
        ending.reset();
        for (const QString& file : QDir(folder.path()).entryList(QDir::Files)) {
            QFile::remove(folder.filePath(file));
        }
        auto route = connect(kind, { 390, 844 }, { "--fps", "30", "--rotate-every-ms", "33" });
        VitrelSession& session = route->session();
        if (kind == Route::native) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !layer->samples().empty(); }, 10'000));
        }
        session.startRecording();
        const auto started = std::chrono::steady_clock::now();
        QTest::qWait(3000);
        const std::int64_t dropped = session.recordingSamplesDropped();
        session.stopRecording();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->error, std::nullopt);
        EXPECT_GE(ending->files.size(), 1);
        EXPECT_LE(ending->files.size(), 1 + int(seconds)) << ending->files.join(' ').toStdString();
        EXPECT_TRUE(partFiles().isEmpty());
        for (const QString& file : ending->files) {
            const Probe probed = probe(file);
            EXPECT_TRUE(probed.opened) << file.toStdString();
            EXPECT_EQ(probed.decodeErrors, 0) << file.toStdString();
        }
        if (kind == Route::native) {
            EXPECT_GT(dropped, 0); // counted like other drops
        }
        session.disconnect();
    }
}

TEST_F(RecordingTest, TheVncPictureIsEncodedAtThirtyASecondForTheWallClocksTime)
{
    auto route = connect(Route::vnc, { 390, 844 }, { "--fps", "20", "--churn" });
    VitrelSession& session = route->session();
    const auto started = std::chrono::steady_clock::now();
    session.startRecording();
    ASSERT_TRUE(session.isRecording());
    QTest::qWait(2500);
    session.stopRecording();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const Probe file = onlyFile();
    EXPECT_EQ(file.size, QSize(390, 844));
    // A constant 30 a second: every picture at a whole thirtieth of a second, one after the
    // other, but where a loaded machine made the encoder skip an instant (rarely).
    int steps = 0;
    for (qsizetype i = 1; i < file.packetTimes.size(); ++i) {
        const double thirtieths = (file.packetTimes[i] - file.packetTimes[i - 1]) * 30;
        EXPECT_NEAR(thirtieths, std::round(thirtieths), 1e-3) << "packet " << i;
        EXPECT_GE(std::round(thirtieths), 1.0) << "packet " << i;
        steps += std::round(thirtieths) == 1.0 ? 1 : 0;
    }
    EXPECT_GE(steps, int(file.packetTimes.size() - 1) * 8 / 10) << "instants skipped";
    EXPECT_NEAR(file.durationSeconds, wall, 0.2) << "file " << file.durationSeconds << " s, wall " << wall;
    EXPECT_GE(file.packets.size(), 40); // a loaded machine may skip instants, never the clock
    EXPECT_EQ(file.decodeErrors, 0);
    EXPECT_EQ(file.framesDecoded, file.packets.size());
}

// With a capture card the card's picture is recorded: cropped to the phone's aspect, at even
// sides.
TEST_F(RecordingTest, TheCaptureCardsPictureIsWhatIsRecorded)
{
    VitrelSession::Configuration configuration;
    configuration.listCaptureDevices = [] {
        return std::vector { CaptureDevice {
            "lavfi", "testsrc2=size=640x480:rate=30,realtime", "测试采集卡", "lavfi:test" } };
    };
    auto connected = connect(Route::vnc, { 390, 844 }, {}, {}, {}, configuration);
    PhoneRoute& route = *connected;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return route.session().isCaptureCardActive() && route.session().image().height() == 480; },
        10'000));
    route.session().startRecording();
    QTest::qWait(1500);
    route.session().disconnect(); // ending the connection ends the file too
    const Probe file = onlyFile();
    EXPECT_EQ(file.size, QSize(route.session().image().width() & ~1, 480));
    EXPECT_GT(file.framesDecoded, 20);
    EXPECT_EQ(file.decodeErrors, 0);
}

TEST_F(RecordingTest, ATurnOfThePhoneStartsASecondFileOfItsOwnSize)
{
    auto route = connect(Route::native, { 390, 844 }, { "--fps", "30", "--key-interval", "15" });
    VitrelSession& session = route->session();
    session.startRecording();
    QTest::qWait(1200);
    session.sendKeyPress(0xFFD5); // the simulator turns
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.remoteSize() == QSizeF(844, 390); }, 5000));
    QTest::qWait(1200);
    session.stopRecording();
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->error, std::nullopt);
    ASSERT_EQ(ending->files.size(), 2);
    EXPECT_TRUE(ending->files.at(1).endsWith("_2.mp4")) << ending->files.at(1).toStdString();
    const QSize sizes[] = { { 390, 844 }, { 844, 390 } };
    for (int i = 0; i < 2; ++i) {
        const Probe file = probe(ending->files.at(i));
        EXPECT_EQ(file.size, sizes[i]);
        EXPECT_GT(file.framesDecoded, 10);
        EXPECT_EQ(file.decodeErrors, 0);
        EXPECT_EQ(file.framesDecoded, file.packets.size());
    }
}

TEST_F(RecordingTest, AFolderThatCannotBeMadeEndsTheRecordingWithTheReasonAndNoFile)
{
    QFile blocker(folder.filePath("Videos"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder would go
    blocker.close();
    const QString unwritable = folder.filePath("Videos/Vitrelix");
    const QString message
        = QStringLiteral("无法创建录像文件夹 %1。").arg(QDir::toNativeSeparators(unwritable));

    // The session on the VNC route: the failure ends the recording and says why.
    auto route = connect(Route::vnc, { 390, 844 }, {}, {}, unwritable);
    route->session().startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ending.has_value(); }, 5000));
    EXPECT_FALSE(route->session().isRecording());
    EXPECT_EQ(ending->error, message);
    EXPECT_TRUE(ending->files.isEmpty());

    // The native recorder, fed real samples as the renderer makes them.
    const QList<QByteArray> units = H264TestStream::encode({ 390, 844 }, 20, 10).accessUnits();
    KeptSamples kept;
    H264Renderer renderer;
    renderer.onSample = [&](const VideoSample& sample) { kept.keep(sample); };
    renderer.attach(std::make_shared<VideoDisplayLayer>());
    for (const QByteArray& unit : units) {
        renderer.feed(unit);
    }
    NativeRecorder recorder(unwritable, QDateTime::currentDateTime(), {});
    for (const VideoSample& sample : kept.samples()) {
        recorder.push(sample);
    }
    const NativeRecorder::Result result = recorder.finish();
    EXPECT_TRUE(recorder.hasFailed());
    EXPECT_EQ(result.error, message);
    EXPECT_TRUE(result.files.isEmpty());
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList { "Videos" });
}

// Units that come in bursts (a phone catching up) keep their order a millisecond apart at
// least, and the file still lasts as long as the stream did.
TEST_F(RecordingTest, BurstsAreSpreadAMillisecondApartAndTheDurationKeepsTheClock)
{
    const H264TestStream stream = H264TestStream::encode({ 320, 240 }, 60, 30);
    // The renderer hands samples on only to a layer: one that takes them and does nothing.
    struct Discarding : VideoSampleSink {
        void enqueue(VideoSample) override { }
        Status status() const override { return Status::rendering; }
        std::size_t queuedSamples() const override { return 0; }
        void flush() override { }
    };
    H264Renderer renderer;
    renderer.attach(std::make_shared<Discarding>());
    std::vector<VideoSample> samples;
    renderer.onSample = [&](const VideoSample& sample) { samples.push_back(sample); };
    for (const QByteArray& unit : stream.accessUnits()) {
        renderer.feed(unit);
    }
    ASSERT_EQ(samples.size(), 60u);
    // Four units within 3 µs, then nothing for 133 ms: fifteen bursts, two seconds.
    const auto origin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].presentationTime = origin + (i / 4) * 133'333us + (i % 4) * 1us;
    }
    NativeRecorder recorder(folder.path(), QDateTime::currentDateTime(), {});
    for (const VideoSample& sample : samples) {
        recorder.push(sample);
    }
    const NativeRecorder::Result result = recorder.finish();
    ASSERT_EQ(result.files.size(), 1);
    const Probe file = probe(result.files.first());
    ASSERT_EQ(file.packetTimes.size(), 60);
    for (qsizetype i = 1; i < file.packetTimes.size(); ++i) {
        EXPECT_GE(file.packetTimes[i] - file.packetTimes[i - 1], 0.001 - 1e-9) << "packet " << i;
    }
    const double wall
        = std::chrono::duration<double>(samples.back().presentationTime - samples.front().presentationTime)
              .count();
    EXPECT_NEAR(file.packetTimes.last() - file.packetTimes.first(), wall, 0.134);
    EXPECT_EQ(file.decodeErrors, 0);
}

// On VNC the file grows as the recording goes: a crash would lose at most the last second.
TEST_F(RecordingTest, TheVncFileIsWrittenAsTheRecordingGoes)
{
    auto route = connect(Route::vnc, { 390, 844 }, { "--fps", "30" });
    VitrelSession& session = route->session();
    session.startRecording();
    ASSERT_TRUE(session.isRecording());
    QTest::qWait(2500);
    const QStringList parts = partFiles();
    ASSERT_EQ(parts.size(), 1);
    const Probe sofar = probe(folder.filePath(parts.first()));
    EXPECT_TRUE(sofar.opened);
    EXPECT_GE(sofar.framesDecoded, 30) << "at least a second of pictures already in the file";
    session.stopRecording();
}

// "保存最近 30 秒" (here 3 s): once switched on, the buffer keeps the stream's last span in
// whole groups of pictures, and saved, it is a file that covers that span and decodes.
TEST_F(RecordingTest, TheReplayBufferSavesTheLastSpanAsItCame)
{
    Preferences::remove(RecordingControl::kReplayKey);
    NativeRecorder::Limits limits;
    limits.replay = 3s;
    auto route = connect(Route::native, { 390, 844 }, { "--fps", "30", "--key-interval", "15" }, limits);
    VitrelSession& session = route->session();
    EXPECT_FALSE(session.isReplayBufferOn()); // off until switched on
    EXPECT_FALSE(session.saveReplay());
    session.setReplayBufferOn(true);
    EXPECT_EQ(Preferences::boolValue(RecordingControl::kReplayKey), true);
    QTest::qWait(5000);
    const PipelineStatistics figures = session.statistics();
    EXPECT_TRUE(figures.replayOn);
    EXPECT_GT(figures.replayBytes, 0u);
    EXPECT_GE(figures.replaySeconds, 3.0 - 0.1);
    EXPECT_LE(figures.replaySeconds, 3.0 + 0.5 + 0.1); // one group of pictures more at most
    ASSERT_TRUE(session.saveReplay());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ending.has_value(); }, 10'000));
    EXPECT_FALSE(session.isRecording()); // no recording was started for it
    const Probe file = onlyFile();
    EXPECT_EQ(file.decodeErrors, 0);
    EXPECT_GE(file.durationSeconds, 3.0 - 0.1);
    EXPECT_LE(file.durationSeconds, 3.0 + 0.5 + 0.1);
    session.setReplayBufferOn(false);
    Preferences::remove(RecordingControl::kReplayKey);
}

TEST_F(RecordingTest, ASlowDiskDropsUnitsUntilAKeyFrameInsteadOfQueueingWithoutEnd)
{
    NativeRecorder::Limits slow;
    slow.samples = 8;
    slow.writeDelay = 100ms; // ten units a second written; thirty come
    auto route = connect(Route::native, { 390, 844 }, { "--fps", "30", "--key-interval", "15" }, slow);
    VitrelSession& session = route->session();
    session.startRecording();
    QTest::qWait(2500);
    EXPECT_GT(session.recordingSamplesDropped(), 0);
    EXPECT_LE(session.recordingQueuePeak(), slow.samples); // the memory it may take is bounded
    EXPECT_GT(session.recordingQueuePeak(), 0u);
    session.stopRecording();
    // Whatever was kept decodes: every gap ends at a key frame.
    const Probe file = onlyFile();
    EXPECT_GT(file.packets.size(), 5);
    EXPECT_EQ(file.decodeErrors, 0);
    EXPECT_EQ(file.framesDecoded, file.packets.size());
}

} // namespace
