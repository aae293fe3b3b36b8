#include "Video/H264Renderer.h"

#include <QByteArrayView>

#include <chrono>

namespace {

constexpr int kIdrType = 5;
constexpr int kSpsType = 7;
constexpr int kPpsType = 8;

qsizetype findStartCode(const QByteArray& data, qsizetype from)
{
    static const QByteArray kStartCode("\x00\x00\x00\x01", 4);
    return data.indexOf(kStartCode, from);
}

void appendBigEndian32(QByteArray& out, std::uint32_t value)
{
    out.append(char((value >> 24) & 0xFF));
    out.append(char((value >> 16) & 0xFF));
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

// Remembers a parameter set and says whether it differs from the one kept.
void keepParameterSet(std::optional<QByteArray>& kept, const std::optional<QByteArray>& incoming, bool& dirty)
{
    if (!incoming) {
        return;
    }
    if (!kept || *kept != *incoming) {
        dirty = true;
    }
    kept = incoming;
}

// Calls `visit` with a view of each NAL unit of an Annex B stream, split at 4-byte start
// codes only; bytes before the first start code and empty units are skipped.
template <typename Visit> void forEachNalUnit(const QByteArray& data, Visit&& visit)
{
    qsizetype position = findStartCode(data, 0);
    while (position >= 0) {
        const qsizetype start = position + 4;
        const qsizetype next = findStartCode(data, start);
        const qsizetype end = next >= 0 ? next : data.size();
        if (end > start) {
            visit(QByteArrayView(data).sliced(start, end - start));
        }
        position = next;
    }
}

} // namespace

QList<QByteArray> H264Renderer::splitAnnexB(const QByteArray& data)
{
    QList<QByteArray> units;
    forEachNalUnit(data, [&](QByteArrayView unit) { units.append(unit.toByteArray()); });
    return units;
}

void H264Renderer::feed(const QByteArray& accessUnit)
{
    ++unitsReceived_;
    bytesReceived_ += accessUnit.size();
    if (layer_) {
        enqueue(accessUnit);
        return;
    }
    pending_.push_back(accessUnit);
    while (pending_.size() > kMaximumPending) {
        pending_.pop_front();
    }
}

void H264Renderer::attach(std::shared_ptr<VideoSampleSink> layer)
{
    layer_ = std::move(layer);
    if (!layer_) {
        return;
    }
    std::deque<QByteArray> units = std::exchange(pending_, {});
    for (const QByteArray& unit : units) {
        enqueue(unit);
    }
}

void H264Renderer::enqueue(const QByteArray& accessUnit)
{
    if (!layer_) {
        return;
    }
    QByteArray sample;
    sample.reserve(accessUnit.size());
    std::optional<QByteArray> newSps;
    std::optional<QByteArray> newPps;
    bool keyFrame = false;
    // Units are read in place: only the parameter sets are copied out, and the slices go
    // straight into the sample.
    forEachNalUnit(accessUnit, [&](QByteArrayView unit) {
        switch (static_cast<unsigned char>(unit[0]) & 0x1F) {
        case kSpsType:
            newSps = unit.toByteArray();
            break;
        case kPpsType:
            newPps = unit.toByteArray();
            break;
        case kIdrType:
            keyFrame = true;
            [[fallthrough]];
        default:
            appendBigEndian32(sample, static_cast<std::uint32_t>(unit.size()));
            sample.append(unit);
            break;
        }
    });
    keepParameterSet(sps_, newSps, formatDirty_);
    keepParameterSet(pps_, newPps, formatDirty_);

    if (sample.isEmpty()) {
        return; // parameter sets only: no format is built yet
    }
    if (sps_ && pps_ && (!format_ || formatDirty_)) {
        if (auto built = H264Format::make(*sps_, *pps_)) {
            format_ = std::make_shared<const H264Format>(std::move(*built));
        } else {
            // Parameter sets no decoder should take (absurd sizes among them): nothing goes
            // to the layer until new ones come; the old format no longer fits the slices.
            format_.reset();
        }
        formatDirty_ = false;
    }
    if (!format_) {
        return;
    }
    if (format_->width() != lastW_ || format_->height() != lastH_) {
        lastW_ = format_->width();
        lastH_ = format_->height();
        if (onDimensions) {
            onDimensions(lastW_, lastH_);
        }
    }

    // The layer is held for the call: a callback above may have replaced it.
    const std::shared_ptr<VideoSampleSink> layer = layer_;
    if (!layer) {
        return;
    }
    VideoSample ready { std::move(sample), format_, std::chrono::steady_clock::now(), keyFrame };
    if (onSample) {
        onSample(ready);
    }
    layer->enqueue(std::move(ready));
    ++framesShown_;

    if (layer->status() == VideoSampleSink::Status::failed) {
        layer->flush();
        format_.reset();
        formatDirty_ = true;
    }
}
