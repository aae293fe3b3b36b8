#pragma once

#include "USB/USBMuxBridge.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <optional>

// The demo's phone: the phone simulator (vitrelix-phonesim) as a child process on free
// loopback ports with a fresh random password, and a private folder holding what reaches
// it the way a phone is reached: the demo's idevice_id (one simulated phone) and iproxy
// (forwarding to the simulator), and the demo's own settings file. The password goes to
// the simulator through its standard input, never on a command line.
//
// The simulator ends with this object, and on Linux also when this process dies without
// cleaning up (it is asked to stop when its parent goes). GUI thread.
class DemoPhone : public QObject {
public:
    // The simulator's identifier as the demo idevice_id lists it.
    static inline const QString kDeviceId = QStringLiteral("vitrelix-demo-iphone");

    // Where the simulator is looked for: beside the running program, then in the
    // installation's libexec/vitrelix. The demo tools sit in "demo-tools" beside it.
    static QStringList simulatorCandidates(const QString& applicationFolder);

    explicit DemoPhone(QStringList simulatorCandidates, QObject* parent = nullptr);
    ~DemoPhone() override;

    // Starts the simulator and prepares the folder; the reason in Chinese when it cannot.
    std::optional<QString> start(std::chrono::milliseconds readyTimeout = std::chrono::seconds(20));
    // Ends the simulator now (asked to stop, then killed after 3 s).
    void stop();

    const QString& password() const { return password_; }
    USBToolLocations tools() const { return USBToolLocations::inFolder(folder_.path()); }
    // Free loopback ports for the two tunnels of the cable route.
    std::uint16_t nativeTunnelPort() const { return nativeTunnelPort_; }
    std::uint16_t vncTunnelPort() const { return vncTunnelPort_; }
    // Where the simulator serves VNC: the demo's Wi‑Fi address is 127.0.0.1 and this port.
    std::uint16_t simulatorVNCPort() const { return simulatorVNCPort_; }
    // The demo's settings (a JSON preferences file in the private folder).
    QString settingsFile() const { return folder_.filePath(QStringLiteral("settings.json")); }
    qint64 simulatorProcessId() const { return simulator_.processId(); }

private:
    QString targetFile(std::uint16_t phonePort) const;
    std::optional<QString> copyDemoTools(const QString& simulatorPath);
    std::optional<QString> startSimulator(const QString& path, std::chrono::milliseconds readyTimeout);

    const QStringList simulatorCandidates_;
    QTemporaryDir folder_;
    QProcess simulator_;
    QString password_;
    std::uint16_t nativeTunnelPort_ = 0;
    std::uint16_t vncTunnelPort_ = 0;
    std::uint16_t simulatorNativePort_ = 0;
    std::uint16_t simulatorVNCPort_ = 0;
    QByteArray simulatorErrors_; // the end of what the simulator said on its standard error
    bool stopping_ = false; // stop() was called: the simulator's end is expected
};
