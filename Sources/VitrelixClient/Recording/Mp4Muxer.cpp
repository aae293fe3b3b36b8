#include "Recording/Mp4Muxer.h"

#include "Recording/RecordingFiles.h"
#include "Video/FFmpegLog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <QDir>
#include <QFile>

#include <cstring>

namespace {

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

Mp4Muxer::~Mp4Muxer()
{
    close();
}

std::optional<QString> Mp4Muxer::open(
    const QString& path, int width, int height, const QByteArray& parameterSets, int ticksPerSecond)
{
    close();
    FFmpegLog::routeToLog(); // the muxer's and encoder's notes go to the log, not the console
    path_ = path;
    ticksPerSecond_ = std::max(1, ticksPerSecond);
    const auto failed = [&](int error) {
        release();
        QFile::remove(RecordingFiles::partPath(path));
        return std::optional<QString>(
            QStringLiteral("无法写入录像 %1：%2").arg(QDir::toNativeSeparators(path), errorText(error)));
    };
    const QByteArray file = QFile::encodeName(RecordingFiles::partPath(path));
    int result = avformat_alloc_output_context2(&context_, nullptr, "mp4", file.constData());
    if (result < 0 || !context_) {
        return failed(result < 0 ? result : AVERROR(ENOMEM));
    }
    AVStream* stream = avformat_new_stream(context_, nullptr);
    packet_ = av_packet_alloc();
    if (!stream || !packet_) {
        return failed(AVERROR(ENOMEM));
    }
    stream->time_base = AVRational { 1, ticksPerSecond_ };
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = width;
    parameters->height = height;
    parameters->extradata
        = static_cast<std::uint8_t*>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) {
        return failed(AVERROR(ENOMEM));
    }
    std::memcpy(parameters->extradata, parameterSets.constData(), parameterSets.size());
    parameters->extradata_size = int(parameterSets.size());

    result = avio_open(&context_->pb, file.constData(), AVIO_FLAG_WRITE);
    if (result < 0) {
        return failed(result);
    }
    AVDictionary* options = nullptr;
    // A fragment at each key frame and at least once a second, whatever the key frame
    // interval, each handed to the disk as it is made: a crash loses at most the last second.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "1000000", 0);
    context_->flush_packets = 1;
    result = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (result < 0) {
        return failed(result);
    }
    firstTime_.reset();
    lastPts_ = -1;
    samplesWritten_ = 0;
    return std::nullopt;
}

std::optional<QString> Mp4Muxer::write(const QByteArray& sample, std::chrono::nanoseconds time, bool keyFrame)
{
    if (!context_) {
        return QStringLiteral("录像文件未打开。");
    }
    if (!firstTime_) {
        firstTime_ = time;
    }
    // Strictly increasing times, at least a millisecond apart: units that came in a burst
    // (the phone catching up) each show for a moment rather than for no time at all.
    std::int64_t pts = av_rescale((time - *firstTime_).count(), ticksPerSecond_, 1'000'000'000);
    const std::int64_t leastStep = std::max(1, ticksPerSecond_ / 1000);
    pts = lastPts_ >= 0 ? std::max(pts, lastPts_ + leastStep) : pts;
    // How long this sample shows is not known before the next one comes: the last interval
    // stands for it (a fragment's end needs one).
    const std::int64_t duration = lastPts_ >= 0 ? pts - lastPts_ : std::max(1, ticksPerSecond_ / 60);
    lastPts_ = pts;
    int result = av_new_packet(packet_, int(sample.size()));
    if (result < 0) {
        return QStringLiteral("无法写入录像 %1：%2").arg(QDir::toNativeSeparators(path_), errorText(result));
    }
    std::memcpy(packet_->data, sample.constData(), sample.size());
    packet_->pts = pts;
    packet_->dts = pts; // the phone's stream and ours have no reordered pictures
    packet_->duration = duration;
    packet_->stream_index = 0;
    if (keyFrame) {
        packet_->flags |= AV_PKT_FLAG_KEY;
    }
    av_packet_rescale_ts(packet_, AVRational { 1, ticksPerSecond_ }, context_->streams[0]->time_base);
    result = av_write_frame(context_, packet_);
    av_packet_unref(packet_);
    if (result < 0 || (context_->pb && context_->pb->error < 0)) {
        const int error = result < 0 ? result : context_->pb->error;
        return QStringLiteral("无法写入录像 %1：%2").arg(QDir::toNativeSeparators(path_), errorText(error));
    }
    ++samplesWritten_;
    return std::nullopt;
}

Mp4Muxer::Closed Mp4Muxer::close()
{
    Closed closed;
    if (!context_) {
        return closed;
    }
    int result = av_write_trailer(context_);
    if (result >= 0 && context_->pb) {
        avio_flush(context_->pb);
        result = context_->pb->error;
    }
    if (result < 0) {
        closed.error
            = QStringLiteral("无法写完录像 %1：%2").arg(QDir::toNativeSeparators(path_), errorText(result));
    }
    release();
    const QString part = RecordingFiles::partPath(path_);
    if (samplesWritten_ == 0) {
        QFile::remove(part);
    } else if (QFile::rename(part, path_)) {
        closed.file = path_; // what was written plays, also after an error
    } else if (!closed.error) {
        closed.error = QStringLiteral("无法保存录像 %1。").arg(QDir::toNativeSeparators(path_));
    }
    return closed;
}

void Mp4Muxer::release()
{
    if (context_) {
        if (context_->pb) {
            avio_closep(&context_->pb);
        }
        avformat_free_context(context_);
        context_ = nullptr;
    }
    av_packet_free(&packet_);
}
