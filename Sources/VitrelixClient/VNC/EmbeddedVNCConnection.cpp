#include "VNC/EmbeddedVNCConnection.h"

#include "Platform/MainThread.h"

#include <cstring>
#include <limits>
#include <vitrel_vnc.h>

EmbeddedVNCConnection::EmbeddedVNCConnection(const QString& host, std::uint16_t port, const QString& password,
    FrameCallback onFrame, StateCallback onState, QObject* parent)
    : QObject(parent)
    , onFrame_(std::move(onFrame))
    , onState_(std::move(onState))
    , frames_(this, [this](PendingFrame frame) { deliverFrame(std::move(frame)); })
{
    const QByteArray hostBytes = host.toUtf8();
    QByteArray passwordBytes = password.toUtf8();
    handle_ = vitrel_vnc_connect(hostBytes.constData(), port, passwordBytes.constData(), this, frameCallback,
        stateCallback, cutTextCallback);
    passwordBytes.fill('\0');
}

EmbeddedVNCConnection::~EmbeddedVNCConnection()
{
    close();
    // State and frame tasks still queued for this object are discarded with it.
}

void EmbeddedVNCConnection::close()
{
    vitrel_vnc_disconnect(std::exchange(handle_, nullptr));
}

void EmbeddedVNCConnection::setDeliverFrames(bool deliver)
{
    std::lock_guard lock(frameLock_);
    deliverFrames_ = deliver;
    if (!deliver) {
        // A frame that came before the switch and waits for delivery would otherwise still
        // replace the other source's picture afterwards: only its size goes out.
        frames_.changeWaiting([](PendingFrame& frame) { frame.data.clear(); });
    }
}

bool EmbeddedVNCConnection::deliverFrames() const
{
    std::lock_guard lock(frameLock_);
    return deliverFrames_;
}

void EmbeddedVNCConnection::frameCallback(
    void* context, const std::uint8_t* pixels, std::int32_t width, std::int32_t height)
{
    if (context && pixels) {
        static_cast<EmbeddedVNCConnection*>(context)->receivedFrame(pixels, width, height);
    }
}

void EmbeddedVNCConnection::stateCallback(void* context, std::int32_t state, const char* message)
{
    if (context) {
        static_cast<EmbeddedVNCConnection*>(context)->changedState(
            state != 0, message ? std::optional<QString>(QString::fromUtf8(message)) : std::nullopt);
    }
}

void EmbeddedVNCConnection::cutTextCallback(void* context, const char* text, std::int32_t length)
{
    if (!context || !text || length < 0) {
        return;
    }
    auto* self = static_cast<EmbeddedVNCConnection*>(context);
    MainThread::post(self, [self, latin1 = QByteArray(text, length)] {
        if (const auto callback = self->onCutText) {
            callback(latin1);
        }
    });
}

void EmbeddedVNCConnection::sendCutText(const QByteArray& latin1)
{
    vitrel_vnc_cut_text(
        handle_, latin1.constData(), std::int32_t(std::min<qsizetype>(latin1.size(), INT32_MAX)));
}

void EmbeddedVNCConnection::receivedFrame(const std::uint8_t* pixels, std::int32_t width, std::int32_t height)
{
    const auto arrival = std::chrono::steady_clock::now();
    std::optional<PendingFrame> replaced;
    std::lock_guard lock(frameLock_);
    if (width <= 0 || height <= 0) {
        return;
    }
    ++framesReported_;
    const QSize frameSize(width, height);
    PendingFrame frame;
    frame.width = width;
    frame.height = height;
    frame.arrival = arrival;
    if (deliverFrames_) {
        const std::int64_t size = std::int64_t(width) * std::int64_t(height) * 4;
        if (size > std::numeric_limits<qsizetype>::max() / 2) {
            return;
        }
        frame.data = QByteArray(reinterpret_cast<const char*>(pixels), qsizetype(size)); // the one copy
    } else if (frameSize == queuedSize_) {
        return; // held back, and the phone's size is known already
    }
    // Held back, the frame still tells its size (without pixels): the phone's coordinate
    // space follows the VNC framebuffer while another source supplies the picture.
    queuedSize_ = frameSize;
    replaced = frames_.put(std::move(frame)); // an older frame not yet shown is dropped
    if (replaced && !replaced->data.isEmpty()) {
        ++framesReplaced_; // a picture lost, not only a size
    }
}

void EmbeddedVNCConnection::deliverFrame(PendingFrame frame)
{
    // The image reads the copy in place and keeps it alive until its last copy is gone. A
    // frame held back has no pixels: it goes out as a null image with its size.
    QImage image;
    if (!frame.data.isEmpty()) {
        auto* bytes = new QByteArray(std::move(frame.data));
        image = QImage(
            reinterpret_cast<const uchar*>(bytes->constData()), frame.width, frame.height,
            qsizetype(frame.width) * 4, QImage::Format_RGB32,
            [](void* data) { delete static_cast<QByteArray*>(data); }, bytes);
        if (image.isNull()) {
            delete bytes;
        }
    }
    if (!image.isNull()) {
        ++framesDelivered_;
    }
    if (const FrameCallback callback = onFrame_) {
        lastFrameArrival_ = frame.arrival;
        callback(image, QSizeF(frame.width, frame.height)); // may release this object
    }
}

void EmbeddedVNCConnection::changedState(bool connected, std::optional<QString> error)
{
    MainThread::post(this, [this, connected, error = std::move(error)] {
        if (const StateCallback callback = onState_) {
            callback(connected, error);
        }
    });
}
