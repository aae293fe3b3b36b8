#pragma once

#include "Platform/DelayedTask.h"
#include "Recording/NativeRecorder.h"
#include "Recording/RecentSamples.h"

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

    // Starts recording the native stream from its newest key frame already received (the
    // units since then are kept for this), or from the next one (fed by pushSample()).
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
    // Native stream: recording, but no key frame has come yet (nothing is written).
    bool isWaitingForKeyFrame() const { return nativeRecorder_ && !nativeRecorder_->hasAccepted(); }

    // Every unit of the native stream, recording or not.
    void pushSample(const VideoSample& sample);
    // The route that fed it ended: the recording ends (its files complete) and the units
    // kept from that stream go.
    void routeEnded()
    {
        stop();
        recent_.clear();
        replay_.clear();
    }

    // The replay buffer: the native stream's last 30 seconds (Limits::replay), as it came
    // (no decoding, no re-encoding), kept while it is on (off until switched on; remembered).
    static inline const QString kReplayKey = QStringLiteral("vitrelix-replay-buffer");
    static constexpr std::size_t kReplayBytes = 256 * 1024 * 1024;
    bool isReplayOn() const { return replayOn_; }
    void setReplayOn(bool on);
    // What the buffer holds now.
    std::size_t replayBytes() const { return replay_.bytes(); }
    std::chrono::steady_clock::duration replaySpan() const { return replay_.span(); }
    // Writes what the buffer holds to MP4 on a pool thread; recordingEnded() says which files
    // (or why none). False, and nothing written, when the buffer holds nothing.
    bool saveReplay();
    void pushPicture(const QImage& picture);

signals:
    void isRecordingChanged();
    void isReplayOnChanged();
    // The complete files, in order, and the failure that ended the recording, if any.
    void recordingEnded(const QStringList& files, const std::optional<QString>& error);

private:
    QString folder() const;
    void started();
    // Every second while recording: a recording that failed ends.
    void scheduleCheck();

    const QString folder_;
    const NativeRecorder::Limits limits_;
    RecentSamples recent_; // the native stream since its newest key frame
    RecentSamples replay_; // its last 30 seconds, while replayOn_
    bool replayOn_ = false;
    std::unique_ptr<NativeRecorder> nativeRecorder_;
    std::unique_ptr<PictureRecorder> pictureRecorder_;
    std::chrono::steady_clock::time_point startedAt_;
    DelayedTask check_; // looks for a failed recording every second
};
