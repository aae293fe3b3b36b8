#pragma once

#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>

// Where the picture comes from and how much of it arrived, as the session's workers count
// it anyway. Counts start at zero with each connection (and each capture card); a reader
// that wants rates takes differences between two readings of the same source.
struct PipelineStatistics {
    enum class Source { none, native, vnc, captureCard };

    Source source = Source::none;
    QString transport; // the route's label ("数据线", "Wi‑Fi"); empty with no route
    QSize pictureSize; // the phone's picture, in its own pixels
    QSize capturedSize; // capture card: its picture, cropped to the phone's aspect
    // Native: access units received and their bytes. VNC: updates the bridge reported.
    std::int64_t unitsReceived = 0;
    std::int64_t bytesReceived = 0;
    // VNC and capture card: pictures that reached the GUI thread, and those replaced by a
    // newer one on the way (native: the display layer counts its own).
    std::int64_t picturesReceived = 0;
    std::int64_t picturesDropped = 0;
    // Native: the replay buffer, while it is on: what it holds and how long that lasts.
    bool replayOn = false;
    std::size_t replayBytes = 0;
    double replaySeconds = 0;
};
