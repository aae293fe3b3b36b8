#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

struct AVFormatContext;
struct AVPacket;

// One MP4 file with one H.264 video track, written with libavformat under its part name
// (RecordingFiles::partPath) and given its own name when it is closed. Fragmented at each key
// frame and at least once a second (an empty index first, then self-contained fragments,
// each flushed to the disk), so that whatever was written before a failure or a crash still
// plays. Samples are length-prefixed (AVCC) access units of the stream whose avcC record
// opened the file; times are presentation times on any steady clock, made relative to the
// first sample, and kept at least a millisecond (or one tick) apart. Not thread-safe: one
// thread uses it.
class Mp4Muxer {
public:
    Mp4Muxer() = default;
    ~Mp4Muxer();
    Mp4Muxer(const Mp4Muxer&) = delete;
    Mp4Muxer& operator=(const Mp4Muxer&) = delete;

    // Creates the file; the error (in Chinese, with the reason) when it cannot be. The
    // parameter sets come as an avcC record or in Annex B form, the samples likewise; times
    // are kept in 1 / `ticksPerSecond` units (a constant frame rate's own, or microseconds).
    std::optional<QString> open(const QString& path, int width, int height, const QByteArray& parameterSets,
        int ticksPerSecond = 1'000'000);
    // Appends one sample; the error when the file cannot take it (the file stays playable
    // up to the last complete fragment).
    std::optional<QString> write(const QByteArray& sample, std::chrono::nanoseconds time, bool keyFrame);
    struct Closed {
        std::optional<QString> file; // the complete file, under its own name; none when empty
        std::optional<QString> error;

        // Adds the file to a recording's list, and the error unless one came first.
        void addTo(QStringList& files, std::optional<QString>& firstError) const
        {
            if (file) {
                files << *file;
            }
            if (error && !firstError) {
                firstError = error;
            }
        }
    };
    // Ends the file (its last fragment and index) and names it; a file with no sample is
    // removed. Harmless when not open.
    Closed close();

    bool isOpen() const { return context_ != nullptr; }

private:
    void release();

    AVFormatContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    QString path_;
    std::optional<std::chrono::nanoseconds> firstTime_;
    int ticksPerSecond_ = 1'000'000;
    std::int64_t lastPts_ = -1;
    std::int64_t samplesWritten_ = 0;
};
