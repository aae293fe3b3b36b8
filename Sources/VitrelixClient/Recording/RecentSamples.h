#pragma once

#include "Video/VideoSample.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

// The native stream's recent units in whole groups of pictures (each from a key frame), so
// that what just happened can still be recorded. Shares the units' bytes with the pipeline
// (no copy). Two uses:
// - the pre-roll (wholeSpan false): the newest group only, so that a recording begins with
//   the moment the user asked for it rather than at the next key frame; a group longer than
//   `span` or larger than `bytes` is let go, and nothing is kept until the next key frame;
// - the replay buffer (wholeSpan true): as many groups as cover `span` back from the newest
//   unit (the oldest group goes once the others cover it), within `bytes`.
// GUI thread.
class RecentSamples {
public:
    struct Limits {
        std::chrono::milliseconds span { 8000 };
        std::size_t bytes = 64 * 1024 * 1024;
        bool wholeSpan = false;
    };

    explicit RecentSamples(Limits limits);

    void add(const VideoSample& sample);
    void clear();

    // From the oldest key frame kept on; empty when none is kept.
    std::vector<VideoSample> samples() const;
    bool isEmpty() const { return groups_.empty(); }
    // Whether a key frame has come since the last clear() (kept or not).
    bool hasSeenKeyFrame() const { return seenKeyFrame_; }
    std::size_t bytes() const { return bytes_; }
    // From the first unit kept to the newest.
    std::chrono::steady_clock::duration span() const;

private:
    struct Group {
        std::vector<VideoSample> samples;
        std::size_t bytes = 0;
    };
    void dropAll();

    const Limits limits_;
    std::deque<Group> groups_;
    std::size_t bytes_ = 0;
    bool seenKeyFrame_ = false;
};
