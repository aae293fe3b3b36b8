#pragma once

#include "Platform/WorkerThread.h"
#include "Recording/Mp4Muxer.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Records the still pictures of the VNC route and the capture card: the writer thread
// ("local.vitrelix.record", a WorkerThread running one pacing job from the first picture on)
// encodes the newest picture with libx264 (through libavcodec, a real-time preset) at a
// constant 30 pictures a second, repeating the last one while the screen does not change,
// into MP4 (Mp4Muxer), at the picture's size rounded down to even numbers. A picture of
// another size ends the file and starts the next one ("…_2.mp4"), at most one a second
// (sooner, it is scaled into the file's size). When the encoder falls
// behind, the missed instants are skipped, so the file keeps the wall clock's time. A
// failure ends the recording; what was written stays playable.
//
// Threads: push(), finish() from the owner's thread (the GUI thread); the encoder, the muxer
// and the file fields on the writer thread (read by finish() after the join); the newest
// picture under mutex_.
class PictureRecorder {
public:
    static constexpr int kFramesPerSecond = 30;

    struct Result {
        QStringList files;
        std::optional<QString> error;
    };

    PictureRecorder(QString folder, QDateTime started);
    ~PictureRecorder();
    PictureRecorder(const PictureRecorder&) = delete;
    PictureRecorder& operator=(const PictureRecorder&) = delete;

    // The picture on screen now (shared, not copied).
    void push(const QImage& picture);
    Result finish();

    bool hasFailed() const { return failed_; }

private:
    // Writer thread: a picture every 1/30 s until asked to stop, then the file's end.
    void encodeLoop(const WorkerThread::StopToken& stop);
    // Writer thread. False (with error_ set) on a failure.
    bool openFile(QSize size);
    bool encode(AVFrame* frame); // null: drain the encoder
    void closeFile();

    const QString folder_;
    const QDateTime started_;
    bool finished_ = false; // owner's thread

    std::mutex mutex_;
    QImage newest_; // mutex_
    std::atomic<bool> failed_ { false };

    // Writer thread (read by finish() after the join).
    AVCodecContext* encoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    Mp4Muxer muxer_;
    QSize fileSize_;
    QString filePath_;
    int fileNumber_ = 0;
    std::int64_t fileFirstIndex_ = 0; // the frame index the file began with
    QStringList files_;
    std::optional<QString> error_;

    WorkerThread writer_; // last: stopped and joined before the rest goes
};
