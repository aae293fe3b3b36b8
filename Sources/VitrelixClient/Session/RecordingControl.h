#pragma once

#include "Platform/DelayedTask.h"
#include "Recording/NativeRecorder.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class PictureRecorder;
struct VideoSample;

// One recording at a time: the native stream as it comes (NativeRecorder) or the picture on
// screen encoded at 30 a second (PictureRecorder). A recorder that failed on its writer
// thread is noticed within a second and ends the recording with its message.
//
// Thread: GUI thread only (the recorders write on threads of their own).
class RecordingControl : public QObject {
    Q_OBJECT

public:
    // `folder`: where the files go (empty: the user's videos folder + "/Vitrelix").
    RecordingControl(QString folder, NativeRecorder::Limits limits, QObject* parent = nullptr);
    ~RecordingControl() override;

    // Starts recording the native stream from its next key frame (fed by pushSample()).
    void startNative();
    // Starts recording pictures (fed by pushPicture()), beginning with `first`.
    void startPictures(const QImage& first, bool fromCaptureCard);
    // Ends the recording, if any: the files are finished and recordingEnded() says which.
    void stop();

    bool isRecording() const { return nativeRecorder_ || pictureRecorder_; }
    std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
    // Native stream: samples dropped because the disk did not keep up, and the most
    // samples its queue has held.
    std::int64_t samplesDropped() const;
    std::size_t queuePeak() const;

    void pushSample(const VideoSample& sample);
    void pushPicture(const QImage& picture);

signals:
    void isRecordingChanged();
    // The complete files, in order, and the failure that ended the recording, if any.
    void recordingEnded(const QStringList& files, const std::optional<QString>& error);

private:
    QString folder() const;
    void started();
    // Every second while recording: a recording that failed ends.
    void scheduleCheck();

    const QString folder_;
    const NativeRecorder::Limits limits_;
    std::unique_ptr<NativeRecorder> nativeRecorder_;
    std::unique_ptr<PictureRecorder> pictureRecorder_;
    std::chrono::steady_clock::time_point startedAt_;
    DelayedTask check_; // looks for a failed recording every second
};
