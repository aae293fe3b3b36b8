#pragma once

#include "Session/AttemptCounter.h"
#include "USB/USBMuxBridge.h"

#include <QObject>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class H264Renderer;
class NativeConnection;
class NativePhoneControl;
class PhoneControl;
class VideoDisplayLayer;
struct VideoSample;

// The USB cable: a tunnel to the phone's native streaming server first, with its whole
// picture pipeline (client, renderer, the decoder that every window shows); TrollVNC over a
// second tunnel when the native server closes or stays silent for 3 s. The VNC connection
// itself belongs to the VNC route: this route only asks for it (vncTunnelReady).
//
// Attempts: each connect, each port wait and each native client is an attempt of this
// route; whatever one leaves behind (a port wait's result, a callback, the answer time-out)
// is dropped once it is no longer current. stop() ends the current one.
//
// Thread: GUI thread only (the port wait probes on a pool thread and hands its result
// back here); connect and stop block while tunnels start and end.
class CableRoute : public QObject {
    Q_OBJECT

public:
    struct Settings {
        USBToolLocations tools = USBToolLocations::platformDefault();
        std::uint16_t nativeLocalPort = 38917; // the tunnel's local end for the native protocol
        std::uint16_t vncLocalPort = 5901; // the tunnel's local end for TrollVNC over the cable
        int portWaitMs = 2000;
        int portProbeIntervalMs = 50;
        std::chrono::milliseconds nativeAnswerTimeout { 3000 };
        std::chrono::milliseconds tunnelStopGrace { 2000 };
    };
    static constexpr std::uint16_t kNativeDevicePort = 38917;
    static constexpr std::uint16_t kVNCDevicePort = 5901;

    // `phoneSize` is the size the session shows now: a picture of another size is news.
    CableRoute(Settings settings, std::function<QSizeF()> phoneSize, QObject* parent = nullptr);
    ~CableRoute() override;

    // The native protocol through a tunnel; TrollVNC with this password when it fails.
    void connectNative(const QString& password);
    // TrollVNC through a tunnel: once its port answers (or the wait gives up, and the VNC
    // client then says what is wrong), vncTunnelReady().
    void connectVNC(const QString& password);
    // Stops the tunnels (waiting for iproxy to end), the native client and its pipeline,
    // and forgets the password. No signal of the stopped attempt follows.
    void stop();

    // Input for the phone while a native client runs, else null.
    PhoneControl* control() const;
    // The decoder of the native picture, from the start of a native client until stop();
    // every window shows its newest picture. Null without one.
    VideoDisplayLayer* videoLayer() const { return layer_.get(); }
    const H264Renderer* renderer() const { return renderer_.get(); }

    // Whether something accepts connections on 127.0.0.1:port within the time, probing
    // every interval; false at once when `abandoned` turns true. Blocks; for background threads.
    static bool waitForPort(std::uint16_t port, int timeoutMs, int probeIntervalMs = 50,
        const std::atomic<bool>* abandoned = nullptr);

signals:
    // The error to show (none: clear it). The log line is written already.
    void errorChanged(const std::optional<QString>& error);
    // The phone's first info message: the native route is live at this size.
    void nativeLive(QSizeF size);
    // The live native connection ended; the error to show, if it ended with a reason.
    void nativeEnded(const std::optional<QString>& error);
    // The stream's picture changed size (the phone turned).
    void pictureSizeChanged(QSizeF size);
    // The native server did not answer: TrollVNC over the cable is to start with this password.
    void fallingBack(const QString& password);
    // The TrollVNC tunnel is up: connect the VNC client to 127.0.0.1:port.
    void vncTunnelReady(std::uint16_t port, const QString& password);
    // videoLayer() now returns another decoder (or none).
    void videoLayerChanged();
    // Each sample the renderer hands to the decoder (a recording takes them).
    void sampleRendered(const VideoSample& sample);

private:
    // A new tunnel, or nothing after logging why and reporting it as the error.
    std::unique_ptr<USBMuxBridge> startTunnel(std::uint16_t localPort, std::uint16_t devicePort);
    // Waits for 127.0.0.1:port on a pool thread, then runs `then` with the outcome here if
    // the attempt is still current.
    void waitForPortInBackground(
        std::uint16_t port, AttemptCounter::Token attempt, std::function<void(bool open)> then);
    void startNativeConnection();
    void fallBack();
    // Stops the native client and lets it go once the event loop is back (it may be the one
    // whose callback is running).
    void releaseNativeConnection();

    const Settings settings_;
    const std::function<QSizeF()> phoneSize_;

    AttemptCounter attempts_;
    bool nativeLive_ = false;
    // The TrollVNC password of the cable attempt under way, for its fallback; none while no
    // cable attempt runs.
    std::optional<QString> fallbackPassword_;
    // Set by stop(): the port wait under way stops probing (its result would be dropped
    // anyway), so no pool thread outlives the attempt, or holds the exit, for seconds.
    std::shared_ptr<std::atomic<bool>> portWaitAbandoned_;

    // Workers; this route is their only owner (the layer is shared with the renderer).
    std::unique_ptr<USBMuxBridge> usbBridge_; // the native protocol's tunnel
    std::unique_ptr<USBMuxBridge> vncBridge_; // TrollVNC's tunnel
    std::unique_ptr<NativeConnection> connection_;
    std::unique_ptr<NativePhoneControl> control_; // sends on connection_; released before it
    std::unique_ptr<H264Renderer> renderer_;
    std::shared_ptr<VideoDisplayLayer> layer_;
};
