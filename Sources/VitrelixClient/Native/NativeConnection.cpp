#include "Native/NativeConnection.h"

#include "Native/NativeFrame.h"
#include "Platform/MainThread.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>

#include <utility>

namespace {

// Qt's own buffer for the socket: once it is full Qt stops reading, and TCP pushes back.
constexpr qint64 kSocketBuffer = 256 * 1024;
// How much the parser takes from it at a time.
constexpr qint64 kReadChunk = 64 * 1024;

} // namespace

// The socket side, on the connection's thread.
class NativeConnection::Worker : public QObject {
public:
    explicit Worker(NativeConnection& owner)
        : owner_(owner)
    {
    }

    void open(const QString& host, std::uint16_t port)
    {
        socket_ = new QTcpSocket(this);
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket_->setReadBufferSize(kSocketBuffer);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { readAvailable(); });
        connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
                endOfStream();
            } else {
                readAvailable();
                owner_.finish(socket_->errorString());
            }
        });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { endOfStream(); });
        socket_->connectToHost(host, port);
    }

    void write(const QByteArray& frame)
    {
        if (!socket_) {
            return;
        }
        socket_->write(frame);
        // While still connecting, the socket keeps the bytes and sends them once connected.
        if (socket_->state() == QAbstractSocket::ConnectedState) {
            socket_->flush();
        }
    }

    void abort()
    {
        if (socket_) {
            socket_->abort();
        }
    }

    void close()
    {
        delete socket_;
        socket_ = nullptr;
    }

    // Reading stopped while the GUI thread or the consumer was behind: it goes on.
    void resume() { readAvailable(); }

private:
    // Frames what has arrived and hands it on, until the owner says to wait.
    void readAvailable()
    {
        while (socket_) {
            if (owner_.readingMustWait()) {
                return; // resume() comes once the waiting messages are taken
            }
            if (auto frame = reader_.next()) {
                owner_.deliverFrame(frame->kind, std::move(frame->payload));
                continue;
            }
            if (reader_.hasProtocolError()) {
                owner_.finish(QStringLiteral("协议错误：帧长异常"));
                return;
            }
            if (socket_->bytesAvailable() <= 0) {
                break;
            }
            reader_.append(socket_->read(kReadChunk));
        }
        if (ended_) {
            owner_.finish(std::nullopt);
        }
    }

    // The peer closed the stream: what arrived with the end still counts, then the end.
    void endOfStream()
    {
        ended_ = true;
        readAvailable();
    }

    NativeConnection& owner_;
    QTcpSocket* socket_ = nullptr;
    NativeFrame::Reader reader_;
    bool ended_ = false; // the peer closed; the end is reported once all is read
};

NativeConnection::NativeConnection(QString host, std::uint16_t port, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , port_(port)
    , worker_(std::make_unique<Worker>(*this))
{
    thread_.setObjectName(QStringLiteral("local.vitrelix.native"));
    worker_->moveToThread(&thread_);
    busyRecheck_.setSingleShot(true);
    busyRecheck_.setInterval(kBusyRecheck);
    connect(&busyRecheck_, &QTimer::timeout, this, [this] { checkConsumer(); });
}

NativeConnection::~NativeConnection()
{
    stopped_ = true;
    closed_ = true;
    if (thread_.isRunning()) {
        // The socket's notifiers belong to its thread: it must be destroyed there.
        QMetaObject::invokeMethod(
            worker_.get(), [worker = worker_.get()] { worker->close(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    // Anything the thread posted to this object before it ended is discarded by ~QObject.
}

void NativeConnection::start()
{
    thread_.start();
    QMetaObject::invokeMethod(
        worker_.get(), [worker = worker_.get(), host = host_, port = port_] { worker->open(host, port); },
        Qt::QueuedConnection);
}

void NativeConnection::send(const QJsonObject& json)
{
    QByteArray frame
        = NativeFrame::encode(NativeFrame::control, QJsonDocument(json).toJson(QJsonDocument::Compact));
    QMetaObject::invokeMethod(
        worker_.get(), [worker = worker_.get(), frame = std::move(frame)] { worker->write(frame); },
        Qt::QueuedConnection);
}

void NativeConnection::stop()
{
    stopped_ = true;
    closed_ = true;
    QMetaObject::invokeMethod(
        worker_.get(), [worker = worker_.get()] { worker->abort(); }, Qt::QueuedConnection);
}

void NativeConnection::deliverFrame(std::uint8_t kind, QByteArray payload)
{
    Message message { kind, {}, {} };
    switch (kind) {
    case NativeFrame::video:
        message.payload = std::move(payload);
        break;
    case NativeFrame::info:
        if (const auto size = NativeFrame::parseInfo(payload)) {
            message.info = *size;
            break;
        }
        return;
    default:
        return; // unknown kinds, the phone's own control kind included, are skipped
    }
    std::lock_guard guard(waitingLock_);
    waiting_.push_back(std::move(message));
    if (!std::exchange(deliveryPosted_, true)) {
        MainThread::post(this, [this] { deliverWaiting(); });
    }
}

bool NativeConnection::readingMustWait()
{
    std::lock_guard guard(waitingLock_);
    readingWaits_ = waiting_.size() >= kMaximumWaiting || consumerBehind_;
    return readingWaits_;
}

void NativeConnection::deliverWaiting()
{
    std::deque<Message> batch;
    {
        std::lock_guard guard(waitingLock_);
        batch.swap(waiting_);
        deliveryPosted_ = false;
    }
    // A callback may stop or even delete this connection while it runs: callbacks are
    // copied, and the guard ends the batch.
    const QPointer<NativeConnection> alive(this);
    for (Message& message : batch) {
        if (!alive || stopped_) {
            return;
        }
        if (message.kind == NativeFrame::video) {
            if (auto callback = onAccessUnit) {
                callback(std::move(message.payload));
            }
        } else if (auto callback = onInfo) {
            callback(message.info.width, message.info.height);
        }
    }
    if (alive) {
        checkConsumer();
    }
}

void NativeConnection::checkConsumer()
{
    if (stopped_) {
        return;
    }
    const bool behind = consumerBusy && consumerBusy();
    bool resume = false;
    {
        std::lock_guard guard(waitingLock_);
        consumerBehind_ = behind;
        // With the queue full again a delivery is already on its way, and asks again.
        if (!behind && readingWaits_ && waiting_.size() < kMaximumWaiting) {
            readingWaits_ = false;
            resume = true;
        }
    }
    if (behind && !busyRecheck_.isActive()) {
        busyRecheck_.start();
    }
    if (resume) {
        QMetaObject::invokeMethod(
            worker_.get(), [worker = worker_.get()] { worker->resume(); }, Qt::QueuedConnection);
    }
}

void NativeConnection::finish(std::optional<QString> reason)
{
    if (closed_.exchange(true)) {
        return;
    }
    MainThread::post(this, [this, reason = std::move(reason)] {
        if (auto callback = onClose; !stopped_ && callback) {
            callback(reason);
        }
    });
}
