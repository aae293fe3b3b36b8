#pragma once

#include "Video/VideoSample.h"

#include <cstddef>

// Where the H.264 renderer hands its samples: the video display layer. GUI thread.
class VideoSampleSink {
public:
    enum class Status {
        unknown, // nothing decoded since creation or the last flush
        rendering, // decoding
        failed, // cannot go on until flushed
    };

    virtual ~VideoSampleSink() = default;

    // Takes one sample; returns at once.
    virtual void enqueue(VideoSample sample) = 0;
    virtual Status status() const = 0;
    // Samples taken but not yet decoded.
    virtual std::size_t queuedSamples() const = 0;
    // Queued samples beyond which whoever feeds the sink should stop reading from the phone:
    // being behind is worse than the phone waiting for us.
    static constexpr std::size_t kBacklog = 4;
    // Discards samples not yet decoded and the decoder's state; clears a failure.
    virtual void flush() = 0;
};
