#include "Session/RecordingControl.h"

#include "Log/VitrelLog.h"
#include "Recording/PictureRecorder.h"
#include "Recording/RecordingFiles.h"

#include <QDateTime>

RecordingControl::RecordingControl(QString folder, NativeRecorder::Limits limits, QObject* parent)
    : QObject(parent)
    , folder_(std::move(folder))
    , limits_(limits)
{
}

RecordingControl::~RecordingControl() = default;

QString RecordingControl::folder() const
{
    return folder_.isEmpty() ? RecordingFiles::defaultFolder() : folder_;
}

void RecordingControl::startNative()
{
    if (isRecording()) {
        return;
    }
    nativeRecorder_ = std::make_unique<NativeRecorder>(folder(), QDateTime::currentDateTime(), limits_);
    VitrelLog::write(QStringLiteral("开始录制（原生视频流，不重新编码）"));
    started();
}

void RecordingControl::startPictures(const QImage& first, bool fromCaptureCard)
{
    if (isRecording()) {
        return;
    }
    pictureRecorder_ = std::make_unique<PictureRecorder>(folder(), QDateTime::currentDateTime());
    pictureRecorder_->push(first);
    VitrelLog::write(fromCaptureCard ? QStringLiteral("开始录制（采集卡画面，H.264 编码）")
                                     : QStringLiteral("开始录制（VNC 画面，H.264 编码）"));
    started();
}

void RecordingControl::started()
{
    startedAt_ = std::chrono::steady_clock::now();
    scheduleCheck();
    emit isRecordingChanged();
}

void RecordingControl::scheduleCheck()
{
    check_.schedule(std::chrono::seconds(1), [this] {
        const bool failed = (nativeRecorder_ && nativeRecorder_->hasFailed())
            || (pictureRecorder_ && pictureRecorder_->hasFailed());
        if (failed) {
            stop();
        } else if (isRecording()) {
            scheduleCheck();
        }
    });
}

void RecordingControl::pushSample(const VideoSample& sample)
{
    if (nativeRecorder_) {
        nativeRecorder_->push(sample);
    }
}

void RecordingControl::pushPicture(const QImage& picture)
{
    if (pictureRecorder_) {
        pictureRecorder_->push(picture);
    }
}

void RecordingControl::stop()
{
    if (!isRecording()) {
        return;
    }
    check_.cancel();
    QStringList files;
    std::optional<QString> error;
    if (nativeRecorder_) {
        const std::int64_t dropped = nativeRecorder_->samplesDropped();
        auto result = nativeRecorder_->finish();
        nativeRecorder_.reset();
        files = result.files;
        error = result.error;
        if (dropped > 0) {
            VitrelLog::write(QStringLiteral("录制时磁盘写入跟不上，丢弃了 %1 个视频单元").arg(dropped));
        }
    } else {
        auto result = pictureRecorder_->finish();
        pictureRecorder_.reset();
        files = result.files;
        error = result.error;
    }
    if (error) {
        VitrelLog::write(QStringLiteral("录制失败：") + *error);
    }
    for (const QString& file : files) {
        VitrelLog::write(QStringLiteral("录像已保存：") + file);
    }
    emit isRecordingChanged();
    emit recordingEnded(files, error);
}

std::int64_t RecordingControl::samplesDropped() const
{
    return nativeRecorder_ ? nativeRecorder_->samplesDropped() : 0;
}

std::size_t RecordingControl::queuePeak() const
{
    return nativeRecorder_ ? nativeRecorder_->queuePeak() : 0;
}
