#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// Where the USB tunnel looks for its outside programs: each list is tried in order and
// the first path naming an executable file wins. The environment's search path is not used.
struct USBToolLocations {
    QStringList iproxy;
    QStringList ideviceId;
    QStringList pkill;

    // macOS: /opt/homebrew/bin, then /usr/local/bin; Linux: /usr/local/bin, then /usr/bin.
    static USBToolLocations platformDefault();
    // iproxy and idevice_id from one folder (tests use fakes this way), pkill as usual.
    static USBToolLocations inFolder(const QString& folder);
};

// The Debian packages with idevice_id and iproxy, for messages.
inline const QStringList kUSBToolPackages { QStringLiteral("libimobiledevice-utils"),
    QStringLiteral("libusbmuxd-tools") };

enum class USBMuxBridgeError {
    missingIProxy,
    failedToLaunch,
    noDevice,
};

QString localizedDescription(USBMuxBridgeError error);

// Makes a TCP port of the USB-attached phone reachable on the loopback interface: finds
// the libimobiledevice tools, checks a device is attached, kills a stale iproxy left on the
// same ports, and runs iproxy as a child with its error output in "Vitrelix-iproxy.log".
// Device identifiers are outside input: each goes to iproxy as one argument, never through
// a shell, and never into the pkill pattern. GUI thread; start() and stop() block.
class USBMuxBridge {
public:
    explicit USBMuxBridge(USBToolLocations tools = USBToolLocations::platformDefault(),
        std::chrono::milliseconds stopGrace = std::chrono::seconds(2));
    // Stops the child.
    ~USBMuxBridge();
    USBMuxBridge(const USBMuxBridge&) = delete;
    USBMuxBridge& operator=(const USBMuxBridge&) = delete;

    // Starts iproxy; returns once it has been launched, or the reason it was not. Once per bridge.
    std::optional<USBMuxBridgeError> start(std::uint16_t localPort, std::uint16_t devicePort);

    // Terminates the child and reaps it; one that ignores the request for the grace period
    // is killed. Does not wait for a child that has already exited.
    void stop();

    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    qint64 processId() const { return process_.processId(); }

    // The identifiers `idevice_id -l` prints, one per line; empty when it is missing or fails.
    static QStringList attachedDevices(const USBToolLocations& tools);
    // Kills an iproxy forwarding exactly these ports (pkill -f); logs and pauses 0.3 s if it did.
    static void terminateStaleIProxy(
        const USBToolLocations& tools, std::uint16_t localPort, std::uint16_t devicePort);

private:
    const USBToolLocations tools_;
    const std::chrono::milliseconds stopGrace_;
    QProcess process_;
    std::unique_ptr<QFile> stderrHandle_;
};
