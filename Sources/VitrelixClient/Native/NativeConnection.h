#pragma once

#include "Native/NativeFrame.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// TCP client of the phone's native streaming server: unframes info and video messages,
// frames control messages. No retries, time-outs or logging: the owner decides what a
// silent or closed server means. One connection per object; never restarted.
//
// Back-pressure: messages wait for the GUI thread in one queue, delivered in order in
// batches. While kMaximumWaiting of them wait, or while `consumerBusy` says the consumer is
// behind, nothing more is read from the socket: TCP then slows the phone down, and memory
// stays bounded whatever it sends (the socket's buffer, one frame in the parser, the queue).
//
// Threads: the object lives on the GUI thread, which calls start(), send() and stop() and
// receives every callback. The socket, its read buffer and the frame parser live on the
// connection's own thread, "local.vitrelix.native", and are touched only there. The waiting
// queue is the hand-off between the two, under waitingLock_.
class NativeConnection : public QObject {
public:
    static constexpr std::size_t kMaximumWaiting = 8;
    // Checked again this often while the consumer is busy.
    static constexpr std::chrono::milliseconds kBusyRecheck { 10 };

    // Creates the connection's thread and socket worker; does not connect.
    NativeConnection(QString host, std::uint16_t port, QObject* parent = nullptr);
    // Ends the socket on its thread and joins the thread; no callback runs afterwards.
    ~NativeConnection() override;

    // GUI thread; set before start(). Read when a message is delivered, not when it arrives.
    std::function<void(std::int64_t width, std::int64_t height)> onInfo; // each valid info message
    std::function<void(QByteArray accessUnit)> onAccessUnit; // each video message
    std::function<void(std::optional<QString> reason)> onClose; // at most once
    // Optional; asked after each batch is delivered: while it says yes, reading waits.
    std::function<bool()> consumerBusy;

    // Connects. Called once, after the callbacks are set.
    void start();

    // Frames the object compactly as a control message and hands it to the socket as one
    // write, in call order. Reports nothing.
    void send(const QJsonObject& json);

    // Closes the connection. No callback is delivered after this, onClose included.
    void stop();

private:
    class Worker;

    struct Message {
        std::uint8_t kind;
        QByteArray payload; // video
        NativeFrame::Info info {}; // info
    };

    // Connection thread.
    void deliverFrame(std::uint8_t kind, QByteArray payload);
    void finish(std::optional<QString> reason);
    // Connection thread: true (and the worker is to wait for resumeReading) while the GUI
    // thread or the consumer is behind.
    bool readingMustWait();

    // GUI thread.
    void deliverWaiting();
    void checkConsumer();

    const QString host_;
    const std::uint16_t port_;
    QThread thread_; // "local.vitrelix.native"
    std::unique_ptr<Worker> worker_; // lives on thread_
    std::atomic<bool> closed_ { false }; // once set, onClose can no longer be posted
    bool stopped_ = false; // GUI thread: delivered callbacks are dropped once set
    QTimer busyRecheck_; // GUI thread

    std::mutex waitingLock_;
    std::deque<Message> waiting_; // waitingLock_
    bool deliveryPosted_ = false; // waitingLock_: a deliverWaiting() is on its way
    bool consumerBehind_ = false; // waitingLock_: what consumerBusy said last
    bool readingWaits_ = false; // waitingLock_: the worker stopped and waits to be resumed
};
