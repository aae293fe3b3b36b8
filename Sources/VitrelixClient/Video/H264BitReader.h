#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// Reads the bits of an H.264 parameter set: emulation-prevention bytes (00 00 03) are
// removed first, then fixed-width fields and exp-Golomb codes are read MSB first. The
// input comes from the network: every read is bounded, and a read past the end, or an
// exp-Golomb code too long for 32 bits, gives nothing and leaves the reader failed.
class H264BitReader {
public:
    // `rbsp` with or without emulation-prevention bytes; use fromNalUnit for a NAL unit.
    explicit H264BitReader(QByteArray bytes);

    // The NAL unit's payload after its 1-byte header, emulation prevention removed.
    static H264BitReader fromNalUnit(const QByteArray& nalUnit);
    static QByteArray removeEmulationPrevention(const QByteArray& bytes);

    std::optional<std::uint32_t> bits(int count); // 0 … 32
    std::optional<bool> flag();
    std::optional<std::uint32_t> unsignedExpGolomb(); // ue(v)
    std::optional<std::int32_t> signedExpGolomb(); // se(v)
    bool skipBits(int count);

    bool failed() const { return failed_; }

private:
    QByteArray bytes_;
    qsizetype bitPosition_ = 0;
    bool failed_ = false;
};
