#pragma once

#include "Capture/CaptureCardSession.h"
#include "Capture/CaptureDevice.h"
#include "Recording/NativeRecorder.h"
#include "Session/CableRoute.h"
#include "Session/CaptureCardMode.h"
#include "Session/ClipboardSync.h"
#include "Session/PhoneInput.h"
#include "Session/PipelineStatistics.h"
#include "Session/RecordingControl.h"
#include "Session/TouchPhase.h"
#include "Session/VNCRoute.h"
#include "USB/USBMuxBridge.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PhoneControl;
class VideoDisplayLayer;

// The one session of the application, and the one object the views use: what they show
// about the connection (picture, phone size, live route, last error) and every operation
// they call. Behind it, each route is an object of its own that owns its whole pipeline
// (CableRoute, VNCRoute, CaptureCardMode, RecordingControl) and the input translation
// (PhoneInput) sends on whichever route is live; the session turns what they report into
// published state, and disconnect() ends them all.
//
// Thread: everything here, fields, operations and signals, belongs to the GUI thread.
// Published properties notify through their ...Changed signal on every assignment, also
// when the value does not change; the signal comes after the value is stored, so a view
// re-reads the new value.
class VitrelSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool isVNCActive READ isVNCActive NOTIFY isVNCActiveChanged)
    Q_PROPERTY(QSizeF remoteSize READ remoteSize NOTIFY remoteSizeChanged)
    Q_PROPERTY(bool isScrollReversed READ isScrollReversed NOTIFY isScrollReversedChanged)
    Q_PROPERTY(bool isCaptureCardActive READ isCaptureCardActive NOTIFY isCaptureCardActiveChanged)
    Q_PROPERTY(bool isNativeActive READ isNativeActive NOTIFY isNativeActiveChanged)
    Q_PROPERTY(bool isMediaMode READ isMediaMode NOTIFY isMediaModeChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)

public:
    // The fixed values of the routes: the cable's tunnel ports and waits (CableRoute), the
    // capture card's, and where recordings go. Tests use other ports, shorter waits and a
    // synthetic card.
    struct Configuration : CableRoute::Settings {
        std::chrono::milliseconds captureNoSignalTimeout { 4000 };
        // Where recordings go (empty: the user's videos folder + "/Vitrelix"), and the bounds
        // of the native route's recording queue.
        QString recordingFolder;
        NativeRecorder::Limits recordingLimits;
        // Lists the capture cards attached; tests give synthetic devices here.
        std::function<std::vector<CaptureDevice>()> listCaptureDevices
            = &CaptureCardSession::availableDevices;
    };
    static inline const QString kScrollReversedKey = QStringLiteral("vitrelix-scroll-reversed");
    static inline const QString kMediaModeKey = QStringLiteral("vitrelix-media-mode");
    static inline const QString kCaptureDeviceKey = CaptureCardMode::kDeviceKey;

    // Reads the two stored preferences; opens nothing and starts no worker.
    explicit VitrelSession(QObject* parent = nullptr);
    explicit VitrelSession(Configuration configuration, QObject* parent = nullptr);
    ~VitrelSession() override;

    // The picture on screen; a null image when there is none.
    const QImage& image() const { return image_; }
    bool isVNCActive() const { return isVNCActive_; }
    // The most recent failure worth showing, in Chinese; none when there is nothing to show.
    const std::optional<QString>& lastError() const { return lastError_; }
    // Phone screen size in phone units (framebuffer pixels, or the native info units).
    QSizeF remoteSize() const { return remoteSize_; }
    bool isScrollReversed() const { return isScrollReversed_; }
    bool isCaptureCardActive() const { return isCaptureCardActive_; }
    bool isNativeActive() const { return isNativeActive_; }
    bool isMediaMode() const { return isMediaMode_; }
    // A connect operation is under way: from its call until a route goes live, the attempt
    // fails (with the error set) or disconnect() abandons it. The cable's fallback to
    // TrollVNC belongs to the attempt it falls back from.
    bool isConnecting() const { return isConnecting_; }

    // Stops and releases every worker, in a fixed order, and resets the route flags and the
    // input accumulators; an attempt under way is abandoned. Leaves the picture, the phone
    // size, the last error and the stored preferences as they are. Never fails; harmless
    // when nothing is connected. Hides QObject::disconnect on purpose: on a session,
    // disconnecting means ending the route.
    void disconnect();

    // The Wi‑Fi route: the embedded VNC client straight to the phone's address. An empty
    // (or blank) host only sets the error; the host goes on exactly as typed otherwise.
    void testTrollVNCViaNetwork(const QString& host, std::uint16_t port, const QString& password);

    // The cable route: the native protocol through a USB tunnel first; TrollVNC over the
    // cable, with this password, when the native server closes or stays silent.
    void connectViaUSB(const QString& password);
    // TrollVNC over the cable straight away.
    void testTrollVNCViaUSB(const QString& password);

    // Input, in phone coordinates (any value: points are limited to the screen). Sent on the
    // live route, native first; dropped silently when none is live.
    void sendTouch(TouchPhase phase, QPointF point);
    // Mouse wheel, in lines (already scaled): whole steps go out, at most 3 per event and
    // axis, the rest is kept for the next event.
    void sendScroll(double deltaX, double deltaY, QPointF point);
    // Precise scrolling becomes a finger drag: down on the first event (native route: once
    // 12 units were scrolled), moved by 2.5 × the delta, lifted at the end of the gesture or
    // after 0.07 s without events.
    void sendTrackpadScroll(double deltaX, double deltaY, QPointF point, bool ended);
    void toggleScrollDirection();
    // A key press or release with an X11 key symbol (media mode rewrites space and the
    // left and right arrows).
    void sendVNCKey(std::uint32_t keysym, bool down);
    void toggleMediaMode();
    // The control panel's actions: a tap near the top-left corner, a horizontal seek swipe,
    // and key presses of the panel's key symbols.
    void sendBackGesture();
    void sendSeekGesture(bool forward);
    void sendKeyPress(std::uint32_t keysym);
    static constexpr std::uint32_t kHomeKey = 0xFFCA; // F13
    static constexpr std::uint32_t kAppSwitcherKey = 0xFFCB; // F14
    static constexpr std::uint32_t kPlayPauseKey = PhoneInput::kPlayPauseKey; // F20

    // Capture-card picture mode: the picture comes from the capture card (cropped to the
    // phone's aspect) while VNC keeps carrying input; back to the VNC picture when no frame
    // arrives within 4 s. Switched on by the panel's menu, or by itself when VNC comes up
    // with a card attached.
    void enableCaptureCard();
    void disableCaptureCard();
    bool hasCaptureCard() const { return capture_.hasCard(); }
    // The capture cards attached now (asks the system each time).
    std::vector<CaptureDevice> captureDevices() const { return capture_.devices(); }
    // The card that an enabling uses: the one chosen last while it is attached, else the first.
    std::optional<CaptureDevice> preferredCaptureDevice() const { return capture_.preferredDevice(); }
    // The identity of the card in use or being opened; empty when none is.
    const QString& captureDeviceInUse() const { return capture_.deviceInUse(); }
    // Remembers the choice; a card in use, or being opened, makes way for the chosen one.
    void chooseCaptureDevice(const QString& identity);

    // Clipboard text between the desktop and the phone over VNC (see ClipboardSync).
    ClipboardSync& clipboard() { return clipboard_; }
    // The desktop's clipboard goes to the phone, if it is new to it (the window came to the
    // front, or the sync was switched on); only while VNC is up.
    void offerClipboardToPhone();

    // Recording the picture to MP4 files: the native route's stream as it comes (NativeRecorder),
    // the still picture of VNC and the capture card encoded at 30 a second (PictureRecorder).
    // Ends with stopRecording(), disconnect(), a route going live in place of another, the
    // live route ending by itself, or a failure; recordingEnded() then says which files were
    // written and what went wrong. Starting without a picture records nothing and says why.
    void startRecording();
    void stopRecording();
    bool isRecording() const { return recording_.isRecording(); }
    std::chrono::steady_clock::time_point recordingStartedAt() const { return recording_.startedAt(); }
    // Native route: samples the recording dropped because the disk did not keep up, and the
    // most samples its queue has held.
    std::int64_t recordingSamplesDropped() const { return recording_.samplesDropped(); }
    // Native route: recording, and waiting for the phone's first key frame.
    bool isRecordingWaitingForKeyFrame() const { return recording_.isWaitingForKeyFrame(); }

    // "保存最近 30 秒": while the replay buffer is on (off until switched on; remembered),
    // the native stream's last 30 seconds are kept as they came; saveReplay() writes them to
    // MP4 and recordingEnded() says where. False when there is nothing to save (the buffer
    // empty or off; off the native route, the failure is told as well).
    bool isReplayBufferOn() const { return recording_.isReplayOn(); }
    void setReplayBufferOn(bool on);
    bool saveReplay();
    std::size_t recordingQueuePeak() const { return recording_.queuePeak(); }

    // What the picture source has delivered so far (a cheap read of counters).
    PipelineStatistics statistics() const;

    // The decoder of the native route's picture, owned by the route: every window's video
    // view shows its newest picture. Null while no native client runs; videoLayerChanged()
    // when that changes.
    VideoDisplayLayer* videoLayer() const { return cable_.videoLayer(); }

    // The routes behind the session, for tests and benchmarks that look at (or report
    // through) one route; views use the session's own operations and state only.
    CableRoute& cableRoute() { return cable_; }
    VNCRoute& vncRoute() { return vnc_; }
    CaptureCardMode& captureCardMode() { return capture_; }
    const PhoneInput& input() const { return input_; }

    // Route labels inside log lines.
    static inline const QString kWifiLabel = QStringLiteral("Wi\u2011Fi");
    static inline const QString kCableLabel = QStringLiteral("数据线");

signals:
    void imageChanged();
    void isVNCActiveChanged();
    void lastErrorChanged();
    void remoteSizeChanged();
    void isScrollReversedChanged();
    void isCaptureCardActiveChanged();
    void isNativeActiveChanged();
    void isMediaModeChanged();
    void isConnectingChanged();
    // A failure while a route is live (the capture card, a recording that cannot start):
    // the connected view shows it over the picture. lastError stays for the connect screen,
    // which would show it only after the next disconnect, long after the fact.
    void failureWhileConnected(const QString& message);
    void isRecordingChanged();
    void isReplayBufferOnChanged();
    void videoLayerChanged();
    // A recording ended: the complete files, in order, and the failure that ended it, if any.
    void recordingEnded(const QStringList& files, const std::optional<QString>& error);

private:
    void wireRoutes();
    // disconnect() without ending the attempt: the first step of every connect operation.
    void endRoutes();
    // A failure of something begun while connected: a notice while a route is live, the
    // last error otherwise.
    void reportFailure(const QString& message);
    // The common VNC step of both routes: the error goes, a new connection comes.
    void startVNC(const QString& host, std::uint16_t port, const QString& password, const QString& label);
    // The control of the live route (native first), or null.
    PhoneControl* activeControl() const;

    // Assigns a published property and notifies, equal value or not.
    template <typename T> void publish(T& field, T value, void (VitrelSession::*changed)())
    {
        field = std::move(value);
        emit(this->*changed)();
    }

    void setImage(QImage image);
    void setVNCActive(bool active) { publish(isVNCActive_, active, &VitrelSession::isVNCActiveChanged); }
    void setLastError(std::optional<QString> error)
    {
        publish(lastError_, std::move(error), &VitrelSession::lastErrorChanged);
    }
    void setRemoteSize(QSizeF size);
    void setScrollReversed(bool reversed);
    void setCaptureCardActive(bool active)
    {
        publish(isCaptureCardActive_, active, &VitrelSession::isCaptureCardActiveChanged);
    }
    void setNativeActive(bool active)
    {
        publish(isNativeActive_, active, &VitrelSession::isNativeActiveChanged);
    }
    void setMediaMode(bool on);
    void setConnecting(bool connecting)
    {
        publish(isConnecting_, connecting, &VitrelSession::isConnectingChanged);
    }
    // The attempt under way ended (live, or failed); nothing when none was under way.
    void endAttempt()
    {
        if (isConnecting_) {
            setConnecting(false);
        }
    }

    // Published (GUI thread).
    QImage image_;
    bool isVNCActive_ = false;
    std::optional<QString> lastError_;
    QSizeF remoteSize_ { 1179, 2556 };
    bool isScrollReversed_ = false; // set from the stored preference at construction
    bool isCaptureCardActive_ = false;
    bool isNativeActive_ = false;
    bool isMediaMode_ = false; // set from the stored preference at construction
    bool isConnecting_ = false;

    // The routes and what they share (GUI thread; the session is their only owner).
    ClipboardSync clipboard_;
    PhoneInput input_;
    CableRoute cable_;
    VNCRoute vnc_;
    CaptureCardMode capture_;
    RecordingControl recording_;
};
