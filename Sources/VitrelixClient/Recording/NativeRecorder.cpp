#include "Recording/NativeRecorder.h"

#include "Recording/RecordingFiles.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <thread>

NativeRecorder::NativeRecorder(QString folder, QDateTime started, Limits limits)
    : folder_(std::move(folder))
    , started_(std::move(started))
    , limits_(limits)
    , writer_("record")
{
}

NativeRecorder::~NativeRecorder()
{
    finish();
}

void NativeRecorder::push(const VideoSample& sample)
{
    if (finished_ || failed_ || !sample.format || sample.data.isEmpty()) {
        return;
    }
    const bool otherFormat = acceptedFormat_ && !(*acceptedFormat_ == *sample.format);
    if (otherFormat) {
        waitingForKeyFrame_ = true; // a new format starts with its key frame
        // A new format is a new file, at most one a second: a size that changes faster (a
        // misbehaving phone) is dropped, and counted, until it holds.
        if (sample.presentationTime - acceptedSince_ < kShortestFile) {
            ++dropped_;
            return;
        }
    }
    if (waitingForKeyFrame_ && !sample.keyFrame) {
        return;
    }
    // Only the writer takes off the queue meanwhile: the bound holds.
    const auto bytes = std::size_t(sample.data.size());
    const bool full = writer_.waiting() >= limits_.samples || queuedBytes_ + bytes > limits_.bytes;
    if (full) {
        ++dropped_;
        waitingForKeyFrame_ = true;
        return;
    }
    if (otherFormat || !acceptedFormat_) {
        acceptedFormat_ = sample.format;
        acceptedSince_ = sample.presentationTime;
    }
    waitingForKeyFrame_ = false;
    accepted_ = true;
    queuedBytes_ += bytes;
    // The job shares the bytes with the renderer's sample.
    const std::size_t waiting = writer_.post([this, sample] { write(sample); });
    queuePeak_ = std::max(queuePeak_, waiting);
}

NativeRecorder::Result NativeRecorder::finish()
{
    if (!finished_) {
        finished_ = true;
        writer_.post([this] { closeFile(); });
        writer_.stop(WorkerThread::Waiting::run); // everything queued is written first
    }
    return Result { files_, error_ };
}

void NativeRecorder::write(const VideoSample& sample)
{
    queuedBytes_ -= std::size_t(sample.data.size());
    if (failed_) {
        return; // the recording is over: what is still queued is dropped
    }
    if (!fileFormat_ || !(*fileFormat_ == *sample.format)) {
        closeFile();
        filePath_ = RecordingFiles::pathFor(folder_, started_, ++fileNumber_);
        if (!QDir().mkpath(folder_)) {
            error_ = QStringLiteral("无法创建录像文件夹 %1。").arg(QDir::toNativeSeparators(folder_));
            failed_ = true;
            return;
        }
        if (auto error = muxer_.open(
                filePath_, sample.format->width(), sample.format->height(), sample.format->avcC())) {
            error_ = error;
            failed_ = true;
            return;
        }
        fileFormat_ = sample.format;
    }
    if (limits_.writeDelay.count() > 0) {
        std::this_thread::sleep_for(limits_.writeDelay);
    }
    if (auto error = muxer_.write(sample.data, sample.presentationTime.time_since_epoch(), sample.keyFrame)) {
        error_ = error;
        failed_ = true;
        closeFile(); // what was written stays, and plays
    }
}

void NativeRecorder::closeFile()
{
    if (!muxer_.isOpen()) {
        return;
    }
    muxer_.close().addTo(files_, error_);
    fileFormat_.reset();
}
