#pragma once

#include "Capture/CaptureCardError.h"
#include "Capture/CaptureDevice.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class WorkerThread;

// A running capture card: FFmpeg's libavdevice reads the device on a thread named
// "local.vitrelix.capture" (a WorkerThread running one reading job), where each frame is
// converted once into a 32-bit BGRA image (bytes B, G, R, A: Format_ARGB32_Premultiplied on
// little-endian machines), read with the source's own row length. Frames reach onFrame on the
// GUI thread, newest only (a LatestValueSlot): while one is waiting to be delivered, a newer
// one replaces it, so a slow GUI lowers the frame rate instead of building a backlog. The
// device's own defaults stand (no size, rate or format is forced).
//
// Threads: created by start() on any thread; stop() and destruction on the GUI thread. The
// reading job co-owns the Reader (the FFmpeg contexts and the frame slot, shared_ptr). stop()
// waits one second for the reading thread and joins it; a thread still blocked in a read then
// is detached, not joined: it ends when the read returns, touching only the Reader it
// co-owns, whose slot stop() has closed already, and closes the device as it lets go.
class CaptureCardSession {
public:
    using FrameCallback = std::function<void(const QImage& frame)>;
    using StartResult = std::variant<std::unique_ptr<CaptureCardSession>, CaptureCardError>;

    // The external video capture devices (on Linux, see ExternalCaptureDevices; elsewhere
    // the platform's capture input's), in the platform's order.
    static std::vector<CaptureDevice> availableDevices();

    // Opens the device and starts reading; blocks while it opens (call it off the GUI
    // thread). onFrame runs on the GUI thread until stop().
    static StartResult start(const CaptureDevice& device, FrameCallback onFrame);

    // Ends the reading and delivery and closes the device. No onFrame call follows.
    void stop();
    ~CaptureCardSession();

    CaptureCardSession(const CaptureCardSession&) = delete;
    CaptureCardSession& operator=(const CaptureCardSession&) = delete;

    struct Reader; // the reading job's state, shared with that job

private:
    CaptureCardSession(std::shared_ptr<Reader> reader, std::unique_ptr<WorkerThread> worker);

    std::shared_ptr<Reader> reader_; // GUI thread's share; null once stopped
    std::unique_ptr<WorkerThread> worker_; // GUI thread; null once stopped
};
