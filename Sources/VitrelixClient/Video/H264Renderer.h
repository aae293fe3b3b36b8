#pragma once

#include "Video/H264Format.h"
#include "Video/VideoSampleSink.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Turns the native stream's H.264 access units (Annex B, 4-byte start codes) into samples
// for the video display layer: keeps the parameter sets, builds the format from them and
// rebuilds it when they change or the layer fails, holds access units back while no layer
// is attached (the newest 90), and reports the picture size whenever it changes.
// Does no decoding of its own. GUI thread only, onDimensions included.
class H264Renderer {
public:
    static constexpr std::size_t kMaximumPending = 90;

    // Called at once when the format's picture size differs from the last one reported.
    std::function<void(std::int64_t width, std::int64_t height)> onDimensions;
    // Each sample as it goes to the layer (a recording takes it; the bytes are shared).
    std::function<void(const VideoSample& sample)> onSample;

    void feed(const QByteArray& accessUnit);
    // Sets (or, with nothing, removes) the layer; a layer receives the pending units, oldest first.
    void attach(std::shared_ptr<VideoSampleSink> layer);

    // The NAL units of an Annex B byte stream, split at 4-byte start codes only; bytes before
    // the first start code and empty units are dropped.
    static QList<QByteArray> splitAnnexB(const QByteArray& data);

    std::size_t pendingCount() const { return pending_.size(); }
    std::int64_t framesShown() const { return framesShown_; }
    // Access units fed, and their bytes (for the performance figures).
    std::int64_t unitsReceived() const { return unitsReceived_; }
    std::int64_t bytesReceived() const { return bytesReceived_; }

private:
    void enqueue(const QByteArray& accessUnit);

    std::shared_ptr<VideoSampleSink> layer_;
    std::shared_ptr<const H264Format> format_;
    std::optional<QByteArray> sps_;
    std::optional<QByteArray> pps_;
    std::deque<QByteArray> pending_;
    bool formatDirty_ = false;
    std::int64_t lastW_ = 0;
    std::int64_t lastH_ = 0;
    std::int64_t framesShown_ = 0;
    std::int64_t unitsReceived_ = 0;
    std::int64_t bytesReceived_ = 0;
};
