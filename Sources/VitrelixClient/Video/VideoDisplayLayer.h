#pragma once

#include "Platform/LatestValueSlot.h"
#include "Platform/WorkerThread.h"
#include "Video/VideoPicture.h"
#include "Video/VideoSampleSink.h"

#include <QObject>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// Decodes the H.264 samples of the native route and keeps the newest picture for display.
//
// enqueue() never blocks: samples go to the layer's decoder thread ("local.vitrelix.decode",
// a WorkerThread), which runs libavcodec in its low-delay configuration (slice threads only:
// frame threads hold every picture back by frames). The decoder is opened with the sample's
// avcC record and reopened when the format changes, and after every decode error (a flush
// does not clear what garbage input leaves behind in the decoder).
//
// A decoder slower than the stream must not fall behind without end: a key frame that
// arrives while samples wait replaces them all (nothing after it refers to them), and they
// are counted as skipped.
//
// Status: `rendering` once a sample decodes; `failed` when the decoder cannot be opened for
// a sample's format, or when three samples in a row fail to decode. A failed layer drops
// samples until flush(), which also returns the status to `unknown`.
//
// Pictures: decoded once, however many views show them. A LatestValueSlot hands the newest
// picture to the GUI thread (one overtaken there is dropped and counted); it becomes
// currentPicture(), which stays until a newer one comes, and pictureAvailable() follows.
// A picture reaches the GUI thread only with the status its decoding set: one decoded before
// a flush is dropped (and counted) instead of arriving after it.
//
// Threads: the object lives on the GUI thread (enqueue, status, flush, the pictures and the
// counters); the decoder and its state live on the decoder thread, queued samples in the
// worker's queue; the status, generation and decode stamps are guarded by mutex_.
class VideoDisplayLayer : public QObject, public VideoSampleSink {
    Q_OBJECT

public:
    explicit VideoDisplayLayer(QObject* parent = nullptr);
    ~VideoDisplayLayer() override;

    void enqueue(VideoSample sample) override;
    Status status() const override;
    void flush() override;
    std::size_t queuedSamples() const override;

    // The newest picture that reached the GUI thread, or nothing before the first. Any number
    // of views read it.
    std::shared_ptr<const VideoPicture> currentPicture() const { return current_; }
    // How many pictures reached the GUI thread: a view that keeps the number it showed last
    // never shows one twice.
    std::int64_t picturesDelivered() const { return picturesDelivered_; }

    std::int64_t picturesDecoded() const { return picturesDecoded_; }
    // Decoded pictures that never reached the GUI thread: overtaken by a newer one, or made
    // before a flush.
    std::int64_t picturesDropped() const { return pictures_.replaced() + picturesStale_; }
    std::int64_t decodeErrors() const { return decodeErrors_; }
    std::int64_t samplesSkipped() const { return samplesSkipped_; }
    // The median time from a sample's hand-over to its picture being ready, over the pictures
    // of the last `window`; nothing when there were none. From the stamps every picture
    // carries anyway.
    std::optional<std::chrono::nanoseconds> medianDecodeTime(
        std::chrono::steady_clock::duration window = std::chrono::seconds(1)) const;

signals:
    // On the GUI thread, after currentPicture() changed.
    void pictureAvailable();

private:
    class Decoder;

    struct Decoded {
        std::shared_ptr<const VideoPicture> picture;
        std::uint64_t generation;
    };

    void decode(const VideoSample& sample, std::uint64_t generation); // decoder thread
    // Decoder thread: the layer counts as rendering from the moment the picture leaves.
    void publish(std::shared_ptr<VideoPicture> picture, std::uint64_t generation);
    void setStatus(Status status, std::uint64_t generation); // decoder thread
    void deliver(Decoded decoded); // GUI thread

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0; // mutex_ (written on the GUI thread); a flush starts a new one
    Status status_ = Status::unknown; // mutex_
    // The stamps of the most recent pictures, oldest overwritten first.
    struct DecodeStamp {
        std::chrono::steady_clock::time_point ready;
        std::chrono::steady_clock::duration took;
    };
    std::array<DecodeStamp, 256> recentDecodes_ {}; // mutex_
    std::size_t nextDecodeStamp_ = 0; // mutex_

    std::atomic<std::int64_t> picturesDecoded_ { 0 }; // written by the decoder thread
    std::atomic<std::int64_t> decodeErrors_ { 0 }; // written by the decoder thread
    std::atomic<std::int64_t> samplesSkipped_ { 0 }; // written on the GUI thread

    // Decoder thread.
    std::unique_ptr<Decoder> decoder_;
    std::uint64_t decoderGeneration_ = 0; // the generation the decoder's state belongs to
    int consecutiveErrors_ = 0;
    bool failed_ = false; // until the next generation

    // GUI thread.
    std::shared_ptr<const VideoPicture> current_;
    std::int64_t picturesDelivered_ = 0;
    std::int64_t picturesStale_ = 0;

    LatestValueSlot<Decoded> pictures_; // decoder thread to GUI thread
    WorkerThread worker_; // last: stopped and joined before the rest goes
};
