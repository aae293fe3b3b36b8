#pragma once

#include "Session/AttemptCounter.h"

#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class EmbeddedVNCConnection;
class PhoneControl;
class VNCPhoneControl;

// TrollVNC, over Wi‑Fi or through the cable's tunnel: one embedded VNC connection per
// attempt, whose pictures and state reports it passes on as signals and log lines.
//
// A failed or broken connection stays held (as does its tunnel, elsewhere) until stop().
// Reports of an attempt that is no longer current are dropped.
//
// Thread: GUI thread only; every signal is emitted there.
class VNCRoute : public QObject {
    Q_OBJECT

public:
    explicit VNCRoute(QObject* parent = nullptr);
    ~VNCRoute() override;

    // Starts a connection to host:port; `transport` names the route in log lines. Any
    // connection held before is closed first. Returns at once.
    void start(const QString& host, std::uint16_t port, const QString& password, const QString& transport);
    // Closes the connection (blocks until its client thread has ended) and releases it. No
    // report follows.
    void stop();

    // The label of the route the connection runs on; empty with none.
    const QString& transport() const { return transport_; }
    // The connection of the current attempt, or null.
    EmbeddedVNCConnection* connection() const { return connection_.get(); }
    // Input for the phone while a connection is held, else null.
    PhoneControl* control() const;

    // While another source supplies the picture, frames are held back (only size changes
    // still come as a null picture).
    void setDeliverFrames(bool deliver);
    void sendCutText(const QByteArray& latin1);

signals:
    // A new picture and the framebuffer's size; a null picture tells only the size.
    void picture(const QImage& image, QSizeF size);
    // Every state report: connected, or not with the client's message. The log line
    // follows the signal.
    void stateReported(bool connected, const std::optional<QString>& message);
    // After the connected report and its log line.
    void cameUp();
    // The server's clipboard text, Latin-1.
    void cutText(const QByteArray& latin1);

private:
    AttemptCounter attempts_;
    QString transport_;
    std::unique_ptr<EmbeddedVNCConnection> connection_;
    std::unique_ptr<VNCPhoneControl> control_; // sends on connection_; released before it
};
