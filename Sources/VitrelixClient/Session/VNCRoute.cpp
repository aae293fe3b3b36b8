#include "Session/VNCRoute.h"

#include "Log/VitrelLog.h"
#include "Session/VNCPhoneControl.h"
#include "VNC/EmbeddedVNCConnection.h"

VNCRoute::VNCRoute(QObject* parent)
    : QObject(parent)
{
}

VNCRoute::~VNCRoute()
{
    stop();
}

void VNCRoute::start(
    const QString& host, std::uint16_t port, const QString& password, const QString& transport)
{
    stop();
    const AttemptCounter::Token attempt = attempts_.begin();
    transport_ = transport;
    auto onFrame = [this, attempt](const QImage& image, QSizeF size) {
        if (attempts_.isCurrent(attempt)) {
            emit picture(image, size);
        }
    };
    auto onState = [this, attempt, transport, host, port](bool connected, std::optional<QString> message) {
        if (!attempts_.isCurrent(attempt)) {
            return;
        }
        emit stateReported(connected, message);
        if (connected) {
            // One pass: a second arg() would also replace a "%2" inside the typed host.
            VitrelLog::write(
                QStringLiteral("TrollVNC 已连接（%1，%2:%3）").arg(transport, host, QString::number(port)));
            emit cameUp();
        } else if (message) {
            VitrelLog::write(QStringLiteral("TrollVNC 连接失败/断开（%1）：%2").arg(transport, *message));
        }
    };
    // The connection posts its callbacks to itself, so they end with it; the attempt test
    // also drops what a replaced connection had already queued.
    connection_ = std::make_unique<EmbeddedVNCConnection>(host, port, password, onFrame, onState);
    connection_->onCutText = [this, attempt](const QByteArray& latin1) {
        if (attempts_.isCurrent(attempt)) {
            emit cutText(latin1);
        }
    };
    control_ = std::make_unique<VNCPhoneControl>(*connection_);
}

void VNCRoute::stop()
{
    attempts_.abandon();
    control_.reset();
    if (connection_) {
        connection_->close(); // blocks until the client thread has ended
        connection_.reset();
    }
    transport_.clear();
}

PhoneControl* VNCRoute::control() const
{
    return control_.get();
}

void VNCRoute::setDeliverFrames(bool deliver)
{
    if (connection_) {
        connection_->setDeliverFrames(deliver);
    }
}

void VNCRoute::sendCutText(const QByteArray& latin1)
{
    if (connection_) {
        connection_->sendCutText(latin1);
    }
}
