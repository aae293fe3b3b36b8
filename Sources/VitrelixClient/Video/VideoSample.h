#pragma once

#include "Video/H264Format.h"

#include <QByteArray>

#include <chrono>
#include <memory>

// One compressed access unit ready for display: every NAL unit except the parameter sets,
// each behind its 4-byte big-endian length, with the format built from the parameter sets
// and the time it was handed over (host clock). A key frame (it holds an IDR slice) needs
// nothing that came before it.
struct VideoSample {
    QByteArray data;
    std::shared_ptr<const H264Format> format;
    std::chrono::steady_clock::time_point presentationTime;
    bool keyFrame = false;
};
