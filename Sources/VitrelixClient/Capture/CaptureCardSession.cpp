#include "Capture/CaptureCardSession.h"

#include "Capture/ExternalCaptureDevices.h"
#include "Platform/LatestValueSlot.h"
#include "Platform/WorkerThread.h"
#include "Video/FFmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// How long stop() waits for the reading thread. A source that blocks in a read for longer
// is left to finish that read and close the device on its own thread.
constexpr auto kStopWait = 1s;

void registerDevices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        avdevice_register_all();
        FFmpegLog::routeToLog();
    });
}

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

bool describesVideo(const AVFormatContext* format)
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && parameters->codec_id != AV_CODEC_ID_NONE
            && parameters->width > 0 && parameters->height > 0) {
            return true;
        }
    }
    return false;
}

#if !defined(Q_OS_LINUX) // Linux finds its devices in sysfs
const char* platformCaptureInput()
{
#if defined(Q_OS_MACOS)
    return "avfoundation";
#elif defined(Q_OS_WIN)
    return "dshow";
#else
    return "video4linux2";
#endif
}
#endif

} // namespace

// Everything the reading job touches; it co-owns this, so a reader left to finish a blocking
// read after stop() still has it. The FFmpeg contexts belong to the reading thread once it
// runs (and are closed by whoever lets go last, that thread when it was left behind).
struct CaptureCardSession::Reader {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* converter = nullptr;
    int stream = -1;
    // Reading thread to GUI thread; closed by stop() on the GUI thread.
    std::unique_ptr<LatestValueSlot<QImage>> frames;

    ~Reader()
    {
        sws_freeContext(converter);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    void run(const WorkerThread::StopToken& stop)
    {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (!stop.stopRequested()) {
            const int result = av_read_frame(format, packet);
            if (result == AVERROR(EAGAIN)) {
                stop.sleepFor(5ms); // a non-blocking device with nothing yet
                continue;
            }
            if (result < 0) {
                break; // the device is gone or the source ended
            }
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) {
                while (avcodec_receive_frame(decoder, frame) == 0) {
                    if (QImage image = convert(frame); !image.isNull()) {
                        frames->put(std::move(image)); // an older frame not yet delivered is dropped
                    }
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // The one conversion: whatever the device gives, into BGRA, rows read with the source's
    // own length.
    QImage convert(const AVFrame* frame)
    {
        if (frame->width <= 0 || frame->height <= 0) {
            return {};
        }
        converter = sws_getCachedContext(converter, frame->width, frame->height, AVPixelFormat(frame->format),
            frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!converter) {
            return {};
        }
        QImage image(frame->width, frame->height, QImage::Format_ARGB32_Premultiplied);
        std::uint8_t* destination[4] = { image.bits(), nullptr, nullptr, nullptr };
        const int destinationStride[4] = { int(image.bytesPerLine()), 0, 0, 0 };
        sws_scale(converter, frame->data, frame->linesize, 0, frame->height, destination, destinationStride);
        return image;
    }
};

std::vector<CaptureDevice> CaptureCardSession::availableDevices()
{
#if defined(Q_OS_LINUX)
    // libavdevice lists every camera, the laptop's own among them: only external ones count.
    return ExternalCaptureDevices::find();
#else
    registerDevices();
    const AVInputFormat* input = av_find_input_format(platformCaptureInput());
    std::vector<CaptureDevice> devices;
    if (!input) {
        return devices;
    }
    AVDeviceInfoList* list = nullptr;
    if (avdevice_list_input_sources(input, nullptr, nullptr, &list) >= 0 && list) {
        for (int i = 0; i < list->nb_devices; ++i) {
            const AVDeviceInfo* info = list->devices[i];
            const QString name = QString::fromUtf8(info->device_name);
            devices.push_back(CaptureDevice { QString::fromLatin1(platformCaptureInput()), name,
                info->device_description ? QString::fromUtf8(info->device_description) : name, name });
        }
    }
    avdevice_free_list_devices(&list);
    return devices;
#endif
}

CaptureCardSession::StartResult CaptureCardSession::start(const CaptureDevice& device, FrameCallback onFrame)
{
    registerDevices();
    auto reader = std::make_shared<Reader>();

    const AVInputFormat* input = av_find_input_format(device.inputFormat.toUtf8().constData());
    reader->format = avformat_alloc_context();
    reader->format->flags |= AVFMT_FLAG_NONBLOCK; // a card without signal must not hold a read for ever
    const int opened = avformat_open_input(&reader->format, device.url.toUtf8().constData(), input, nullptr);
    if (opened < 0) {
        return CaptureCardError { QStringLiteral("无法打开采集卡：") + errorText(opened) };
    }
    // Capture inputs describe their stream when opened; probing would wait for frames,
    // which a card without signal never sends.
    if (!describesVideo(reader->format) && avformat_find_stream_info(reader->format, nullptr) < 0) {
        return CaptureCardError { QStringLiteral("采集卡无法加入采集会话。") };
    }
    const AVCodec* codec = nullptr;
    reader->stream = av_find_best_stream(reader->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (reader->stream < 0 || !codec) {
        return CaptureCardError { QStringLiteral("采集卡无法加入采集会话。") };
    }
    reader->decoder = avcodec_alloc_context3(codec);
    if (!reader->decoder
        || avcodec_parameters_to_context(reader->decoder, reader->format->streams[reader->stream]->codecpar)
            < 0
        || avcodec_open2(reader->decoder, codec, nullptr) < 0) {
        return CaptureCardError { QStringLiteral("采集会话无法接收采集卡画面。") };
    }

    // Without a context the slot places its delivery guard on the GUI thread, whichever
    // thread starts the card.
    reader->frames = std::make_unique<LatestValueSlot<QImage>>(nullptr, std::move(onFrame));
    auto worker = std::make_unique<WorkerThread>("capture");
    worker->post([reader, stop = worker->stopToken()] { reader->run(stop); });
    return std::unique_ptr<CaptureCardSession>(new CaptureCardSession(std::move(reader), std::move(worker)));
}

CaptureCardSession::CaptureCardSession(std::shared_ptr<Reader> reader, std::unique_ptr<WorkerThread> worker)
    : reader_(std::move(reader))
    , worker_(std::move(worker))
{
}

CaptureCardSession::~CaptureCardSession()
{
    stop();
}

void CaptureCardSession::stop()
{
    if (!worker_) {
        return;
    }
    reader_->frames->close(); // no onFrame call from here on; the callback is released here
    // A reader still inside a blocking read after the limit is left to finish it: it holds
    // the reader, and closes the device itself when the read returns.
    worker_->stopWithin(WorkerThread::Waiting::drop, kStopWait);
    worker_.reset();
    reader_.reset();
}
