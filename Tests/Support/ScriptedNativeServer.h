#pragma once

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// A hand-written server of the native streaming protocol on loopback, for peers that
// misbehave: it plays its script on the first connection that stays open (a reachability
// probe, which closes at once, is let through), on its own thread, then keeps the connection
// open and reads what comes until destroyed. Counts the bytes the client took off its hands.
class ScriptedNativeServer {
public:
    // Sends bytes, blocking while the client does not read; false once it is gone or the
    // server stops.
    using Send = std::function<bool(const QByteArray&)>;
    // Plays on the connection; should end soon after `stopping` turns true.
    using Script = std::function<void(const Send& send, const std::atomic<bool>& stopping)>;

    explicit ScriptedNativeServer(Script script);
    ~ScriptedNativeServer();

    int port() const { return port_; }
    std::atomic<bool> started { false }; // the script has begun
    std::atomic<bool> played { false }; // ... and has ended
    std::atomic<std::int64_t> bytesSent { 0 }; // accepted by the socket so far

    // Frames: an info message announcing this screen size as the phone does ({"w":…,"h":…},
    // the numbers written as given), and a video message.
    static QByteArray info(const QByteArray& width, const QByteArray& height);
    static QByteArray video(const QByteArray& accessUnit);

private:
    void serve();
    bool send(int peer, const QByteArray& bytes);

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::atomic<int> peer_ { -1 };
    std::thread thread_;
};
