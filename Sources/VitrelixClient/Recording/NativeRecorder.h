#pragma once

#include "Platform/WorkerThread.h"
#include "Recording/Mp4Muxer.h"
#include "Video/H264Format.h"
#include "Video/VideoSample.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// Records the native route as the phone sends it, without re-encoding: each sample (the
// phone's access unit in length-prefixed form, its parameter sets in the format) goes into
// an MP4 file (Mp4Muxer) at the time it arrived, so the file plays at the speed it was
// seen. The first file starts at the next key frame; a new format (the phone turned: new
// parameter sets, another size) ends the file and starts the next one ("…_2.mp4"), at most
// one a second: the samples of a format that came sooner are dropped and counted.
//
// push() never blocks: samples go through a bounded queue to the writer thread
// ("local.vitrelix.record", a WorkerThread). When the disk cannot keep up and the queue is
// full, samples are dropped until the next key frame (nothing after a dropped one could be
// decoded) and counted; memory never grows past the bound. A write error ends the recording:
// the file keeps what was written (it stays playable) and finish() reports why.
//
// Threads: push(), finish() and the counters from the thread that owns the recorder (the
// GUI thread); the muxer and the file fields on the writer thread (read by finish() after
// the join); the waiting samples in the worker's queue, their bytes in queuedBytes_.
class NativeRecorder {
public:
    // The shortest a file is before a new format may start the next one.
    static constexpr std::chrono::seconds kShortestFile { 1 };

    struct Limits {
        std::size_t samples = 240; // four seconds at 60 a second
        std::size_t bytes = 64 * 1024 * 1024;
        // Tests: every write takes at least this long (a slow disk).
        std::chrono::milliseconds writeDelay { 0 };
        // The longest group of pictures kept before a recording starts (see RecentSamples).
        std::chrono::milliseconds preRoll { 8000 };
        // How much the replay buffer keeps ("保存最近 30 秒"; tests take less).
        std::chrono::milliseconds replay { 30'000 };
    };

    struct Result {
        QStringList files; // complete files, in order
        std::optional<QString> error; // in Chinese, when the recording ended by a failure
    };

    NativeRecorder(QString folder, QDateTime started, Limits limits);
    ~NativeRecorder();
    NativeRecorder(const NativeRecorder&) = delete;
    NativeRecorder& operator=(const NativeRecorder&) = delete;

    void push(const VideoSample& sample);
    // Writes what is queued, ends the files and the writer thread.
    Result finish();

    // Whether a write failed (the recording is over; finish() says why).
    bool hasFailed() const { return failed_; }
    std::int64_t samplesDropped() const { return dropped_; }
    // Whether a sample has been taken for the file: false while waiting for the first key frame.
    bool hasAccepted() const { return accepted_; }
    std::size_t queuePeak() const { return queuePeak_; }

private:
    // Writer thread: one sample into the file.
    void write(const VideoSample& sample);
    // Writer thread: ends the file being written and names it as complete.
    void closeFile();

    const QString folder_;
    const QDateTime started_;
    const Limits limits_;

    // Owner's thread.
    bool waitingForKeyFrame_ = true;
    std::shared_ptr<const H264Format> acceptedFormat_; // of the samples queued last
    std::chrono::steady_clock::time_point acceptedSince_; // its first sample's time
    std::int64_t dropped_ = 0;
    std::size_t queuePeak_ = 0;
    bool finished_ = false;
    bool accepted_ = false;

    std::atomic<std::size_t> queuedBytes_ { 0 }; // added by push(), taken off by the writer
    std::atomic<bool> failed_ { false };

    // Writer thread (read by finish() after the join).
    Mp4Muxer muxer_;
    std::shared_ptr<const H264Format> fileFormat_;
    QString filePath_;
    int fileNumber_ = 0;
    QStringList files_;
    std::optional<QString> error_;

    WorkerThread writer_; // last: stopped and joined before the rest goes
};
