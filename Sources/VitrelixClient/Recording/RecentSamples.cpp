#include "Recording/RecentSamples.h"

RecentSamples::RecentSamples(Limits limits)
    : limits_(limits)
{
}

void RecentSamples::add(const VideoSample& sample)
{
    if (sample.data.isEmpty() || !sample.format) {
        return;
    }
    if (sample.keyFrame) {
        if (!limits_.wholeSpan) {
            dropAll();
        }
        seenKeyFrame_ = true;
        groups_.emplace_back();
    } else if (groups_.empty()) {
        return; // nothing could be decoded before a key frame
    }
    Group& newest = groups_.back();
    if (!limits_.wholeSpan && !newest.samples.empty()
        && sample.presentationTime - newest.samples.front().presentationTime > limits_.span) {
        dropAll(); // a group this long is not kept: from the next key frame on
        return;
    }
    const auto size = std::size_t(sample.data.size());
    newest.samples.push_back(sample);
    newest.bytes += size;
    bytes_ += size;
    // The oldest group goes once the others cover the span, or to stay within the bytes.
    while (groups_.size() > 1
        && (sample.presentationTime - groups_[1].samples.front().presentationTime >= limits_.span
            || bytes_ > limits_.bytes)) {
        bytes_ -= groups_.front().bytes;
        groups_.pop_front();
    }
    if (bytes_ > limits_.bytes) {
        dropAll(); // one group larger than the bound
    }
}

void RecentSamples::dropAll()
{
    groups_.clear();
    bytes_ = 0;
}

void RecentSamples::clear()
{
    dropAll();
    seenKeyFrame_ = false;
}

std::vector<VideoSample> RecentSamples::samples() const
{
    std::vector<VideoSample> all;
    for (const Group& group : groups_) {
        all.insert(all.end(), group.samples.begin(), group.samples.end());
    }
    return all;
}

std::chrono::steady_clock::duration RecentSamples::span() const
{
    if (groups_.empty()) {
        return {};
    }
    return groups_.back().samples.back().presentationTime - groups_.front().samples.front().presentationTime;
}
