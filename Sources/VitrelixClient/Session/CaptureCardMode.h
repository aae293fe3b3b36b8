#pragma once

#include "Capture/CaptureCardSession.h"
#include "Capture/CaptureDevice.h"
#include "Platform/DelayedTask.h"
#include "Session/AttemptCounter.h"

#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The capture card's picture in place of VNC's: asks for camera access, opens the card
// chosen last (else the first) on a pool thread, crops each frame to the phone's aspect and
// passes it on, and switches itself off when no frame comes within 4 s of enabling.
//
// Attempts: each enabling is one; switching off (or stop()) ends it, so a permission answer,
// an opening or a frame that arrives afterwards is dropped, and a card opened too late is
// closed unused.
//
// Thread: GUI thread only; the card is opened on a pool thread and its frames arrive here.
class CaptureCardMode : public QObject {
    Q_OBJECT

public:
    struct Settings {
        std::chrono::milliseconds noSignalTimeout { 4000 };
        // Lists the capture cards attached; tests give synthetic devices here.
        std::function<std::vector<CaptureDevice>()> listDevices = &CaptureCardSession::availableDevices;
    };
    static inline const QString kDeviceKey = QStringLiteral("vitrelix-capture-device");

    // `phoneSize` is the phone's screen size, whose aspect each frame is cropped to.
    CaptureCardMode(Settings settings, std::function<QSizeF()> phoneSize, QObject* parent = nullptr);
    ~CaptureCardMode() override;

    void enable();
    // Switches the card off and says so in the log; the VNC picture is to come back.
    void disable();
    // Ends the card and any enabling under way without a word (the route is ending).
    void stop();

    bool hasCard() const { return card_ != nullptr; }
    // The capture cards attached now (asks the system each time).
    std::vector<CaptureDevice> devices() const { return settings_.listDevices(); }
    // The card that an enabling uses: the one chosen last while it is attached, else the first.
    std::optional<CaptureDevice> preferredDevice() const;
    // The identity of the card in use or being opened; empty when none is.
    const QString& deviceInUse() const { return deviceInUse_; }
    // Remembers the choice; a card in use, or being opened, makes way for the chosen one.
    void choose(const QString& identity);
    // Frames received since the card in use started.
    std::int64_t framesReceived() const { return framesReceived_; }

signals:
    // The card opened and is waiting for its first frame.
    void opened();
    void failed(const QString& message);
    // The first frame since enabling: from now on the card supplies the picture.
    void signalArrived();
    // A frame, cropped to the phone's aspect.
    void picture(const QImage& image);
    // disable() stopped the card: the other source's picture is to come back.
    void switchedOff();

private:
    void finishEnabling(bool granted, AttemptCounter::Token attempt);
    void applyStartResult(CaptureCardSession::StartResult result, AttemptCounter::Token attempt);
    void ingestFrame(const QImage& frame);
    void checkSignal();

    const Settings settings_;
    const std::function<QSizeF()> phoneSize_;

    AttemptCounter attempts_;
    std::unique_ptr<CaptureCardSession> card_;
    DelayedTask watchdog_; // pending no-signal check
    bool firstFrameReceived_ = false;
    std::int64_t framesReceived_ = 0;
    QString deviceInUse_;
};
