#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// The format of an H.264 stream in length-prefixed (AVCC) form: the avcC decoder
// configuration record built from one SPS and one PPS (NAL units without start code,
// 4-byte NAL lengths), and the picture size read from the SPS with its cropping applied.
// An immutable value; any thread.
class H264Format {
public:
    // Nothing when either parameter set cannot be parsed (or is not of its NAL type).
    static std::optional<H264Format> make(const QByteArray& sps, const QByteArray& pps);

    struct PictureSize {
        std::int32_t width;
        std::int32_t height;
    };
    // The displayed size of the picture an SPS describes (frame cropping applied).
    static std::optional<PictureSize> parsePictureSize(const QByteArray& sps);

    const QByteArray& avcC() const { return avcC_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    bool operator==(const H264Format& other) const { return avcC_ == other.avcC_; }

private:
    H264Format(QByteArray avcC, PictureSize size);

    QByteArray avcC_;
    std::int32_t width_;
    std::int32_t height_;
};
