#pragma once

#include "Platform/LatestValueSlot.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

struct vitrel_vnc_client;

// One connection of the embedded VNC client: starts the bridge at construction, turns its
// framebuffer into pictures on the GUI thread, and reports connected or disconnected.
//
// Frames: each frame the bridge reports is copied once out of the library's framebuffer;
// while the GUI thread is busy only the newest copy is kept (a LatestValueSlot), and the
// picture is a QImage over that copy (Format_RGB32: the pixel words the display draws as
// they are) with no second copy. The client thread is libvncclient's own loop inside the
// bridge, so no WorkerThread here: the bridge starts and ends it.
//
// Threads: the object lives on the GUI thread, which calls every operation and receives
// onFrame and onState. The bridge callbacks run on the bridge's client thread and touch
// only the frame slot, under frameLock_. Closing the bridge (close(), destruction) waits up
// to 0.9 s for the client thread and joins it; a client thread still inside the library
// then (a name lookup, a handshake read) is detached, not joined, and ends on its own. Either
// way no callback runs once close() returns (the bridge holds its callback lock around each
// and checks it first), and the detached thread touches only the bridge's handle, which it
// co-owns (reference-counted) and frees if it lets go last; never this object.
class EmbeddedVNCConnection : public QObject {
public:
    // A new picture and its size; while frames are held back (setDeliverFrames(false)), a
    // change of the framebuffer's size comes as a null image with the new size.
    using FrameCallback = std::function<void(const QImage& image, QSizeF size)>;
    using StateCallback = std::function<void(bool connected, std::optional<QString> error)>;

    EmbeddedVNCConnection(const QString& host, std::uint16_t port, const QString& password,
        FrameCallback onFrame, StateCallback onState, QObject* parent = nullptr);
    ~EmbeddedVNCConnection() override;

    // The bridge handle for pointer and key events; null once closed or when it could not start.
    vitrel_vnc_client* handle() const { return handle_; }

    // Ends the connection (blocks until the client thread has ended) and clears the handle.
    // No report follows.
    void close();

    // When the bridge reported the frame most recently delivered through onFrame (for
    // measuring the picture path; valid inside onFrame).
    std::chrono::steady_clock::time_point lastFrameArrival() const { return lastFrameArrival_; }

    // False while another source supplies the picture: frames are then dropped on arrival,
    // and one waiting for delivery loses its pixels; only size changes still come. GUI thread.
    void setDeliverFrames(bool deliver);
    bool deliverFrames() const;

    // The server's clipboard text (Latin-1 bytes, at most VITREL_VNC_MAX_CUT_TEXT of them),
    // on the GUI thread. Set it on the GUI thread at any time.
    std::function<void(const QByteArray& latin1)> onCutText;
    // Puts Latin-1 text on the server's clipboard (at most VITREL_VNC_MAX_CUT_TEXT bytes go).
    void sendCutText(const QByteArray& latin1);

    // For the performance figures: updates the bridge reported, pictures delivered through
    // onFrame, and pictures replaced by a newer one before the GUI thread took them.
    std::int64_t framesReported() const { return framesReported_; }
    std::int64_t framesDelivered() const { return framesDelivered_; }
    std::int64_t framesReplaced() const { return framesReplaced_; }

private:
    struct PendingFrame {
        QByteArray data; // width × height × 4 bytes; empty for a frame held back
        int width = 0;
        int height = 0;
        std::chrono::steady_clock::time_point arrival;
    };

    static void frameCallback(
        void* context, const std::uint8_t* pixels, std::int32_t width, std::int32_t height);
    static void stateCallback(void* context, std::int32_t state, const char* message);
    static void cutTextCallback(void* context, const char* text, std::int32_t length);

    void receivedFrame(const std::uint8_t* pixels, std::int32_t width, std::int32_t height); // client thread
    void changedState(bool connected, std::optional<QString> error); // client thread
    void deliverFrame(PendingFrame frame); // GUI thread

    FrameCallback onFrame_;
    StateCallback onState_;
    std::chrono::steady_clock::time_point lastFrameArrival_; // GUI thread

    // Held around a frame's way into the slot, so that setDeliverFrames(false) sees every
    // frame that came with pixels before it, waiting in the slot.
    mutable std::mutex frameLock_;
    bool deliverFrames_ = true; // frameLock_
    QSize queuedSize_; // frameLock_: the size of the last frame handed to delivery

    std::atomic<std::int64_t> framesReported_ { 0 }; // written by the client thread
    std::atomic<std::int64_t> framesReplaced_ { 0 }; // written by the client thread
    std::int64_t framesDelivered_ = 0; // GUI thread

    LatestValueSlot<PendingFrame> frames_; // client thread to GUI thread
    vitrel_vnc_client* handle_ = nullptr; // GUI thread
};
