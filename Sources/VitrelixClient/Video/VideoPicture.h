#pragma once

#include <QImage>
#include <QSize>

#include <chrono>
#include <cstdint>
#include <memory>

struct AVFrame;

// One decoded picture in planar 8-bit YUV 4:2:0 (three planes, chroma at half width and
// height). Holds a reference to the decoder's frame, so no pixel is copied to make it.
// Immutable once built; may be handed between threads.
class VideoPicture {
public:
    enum class ColorSpace { bt601, bt709 };

    // Takes a new reference to `frame`, which must be YUV 4:2:0 with 8-bit planes.
    VideoPicture(const AVFrame* frame, std::chrono::steady_clock::time_point presentationTime);
    ~VideoPicture();
    VideoPicture(const VideoPicture&) = delete;
    VideoPicture& operator=(const VideoPicture&) = delete;

    int width() const;
    int height() const;
    const std::uint8_t* plane(int index) const; // 0 = Y, 1 = U (Cb), 2 = V (Cr)
    int stride(int index) const; // bytes from one row of the plane to the next
    bool isFullRange() const;
    ColorSpace colorSpace() const;

    // The picture converted to RGB at `size` on the calling thread's CPU: for the painter
    // fallback of the view (at the size shown, not the full size) and for inspection.
    QImage toImage(QSize size) const;

    // The sample's time (when the renderer handed it over) and when the picture was ready.
    std::chrono::steady_clock::time_point presentationTime() const { return presentationTime_; }
    std::chrono::steady_clock::time_point readyTime() const { return readyTime_; }
    void setReadyTime(std::chrono::steady_clock::time_point time) { readyTime_ = time; }

private:
    struct FrameDeleter {
        void operator()(AVFrame* frame) const;
    };
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::chrono::steady_clock::time_point presentationTime_;
    std::chrono::steady_clock::time_point readyTime_;
};
