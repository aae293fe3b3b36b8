/*
 * Runs iproxy as a child process to forward a local TCP port to the attached phone. It first finds
 * the tool in fixed path lists, checks that idevice_id lists a device, and kills an iproxy left on
 * the same ports. The child's output is discarded. Its error output goes to a log file whose
 * handle lives until stop() or a failed start.
 */
#include "USB/USBMuxBridge.h"

#include "Log/VitrelLog.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

// The first candidate that is an executable regular file wins. An empty list or no match gives
// nullopt.
std::optional<QString> findTool(const QStringList& candidates)
{
    for (const QString& path : candidates) {
        const QFileInfo file(path);
        if (file.isFile() && file.isExecutable()) {
            return path;
        }
    }
    return std::nullopt;
}

} // namespace

USBToolLocations USBToolLocations::platformDefault()
{
#if defined(Q_OS_MACOS)
    const QStringList folders { QStringLiteral("/opt/homebrew/bin/"), QStringLiteral("/usr/local/bin/") };
#else
    const QStringList folders { QStringLiteral("/usr/local/bin/"), QStringLiteral("/usr/bin/") };
#endif
    USBToolLocations tools;
    for (const QString& folder : folders) {
        tools.iproxy.append(folder + QStringLiteral("iproxy"));
        tools.ideviceId.append(folder + QStringLiteral("idevice_id"));
    }
    tools.pkill = { QStringLiteral("/usr/bin/pkill"), QStringLiteral("/bin/pkill") };
    return tools;
}

USBToolLocations USBToolLocations::inFolder(const QString& folder)
{
    return USBToolLocations { { folder + QStringLiteral("/iproxy") },
        { folder + QStringLiteral("/idevice_id") }, platformDefault().pkill };
}

QString localizedDescription(USBMuxBridgeError error)
{
    switch (error) {
    case USBMuxBridgeError::missingIProxy:
#if defined(Q_OS_MACOS)
        return QStringLiteral("未找到 iproxy。安装 libimobiledevice 后才能通过数据线连接。");
#else
        // The packages by their Debian names: "libimobiledevice" alone is not one.
        return QStringLiteral("未找到 iproxy。安装 libimobiledevice 后才能通过数据线连接。"
                              "Debian/Ubuntu 上请安装 %1 和 %2。")
            .arg(kUSBToolPackages.first(), kUSBToolPackages.last());
#endif
    case USBMuxBridgeError::failedToLaunch:
#if defined(Q_OS_MACOS)
        return QStringLiteral("无法启动 USB 数据线隧道。请确认 iPhone 已解锁并信任此 Mac。");
#else
        return QStringLiteral("无法启动 USB 数据线隧道。请确认 iPhone 已解锁并信任此电脑。");
#endif
    case USBMuxBridgeError::noDevice:
        return QStringLiteral(
            "数据线上没有检测到 iPhone。请解锁手机、插好数据线，并在手机弹窗中点“信任”；或改用 "
            "Wi\u2011Fi 连接。");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

USBMuxBridge::USBMuxBridge(USBToolLocations tools, std::chrono::milliseconds stopGrace)
    : tools_(std::move(tools))
    , stopGrace_(stopGrace)
{
}

USBMuxBridge::~USBMuxBridge()
{
    stop();
}

std::optional<USBMuxBridgeError> USBMuxBridge::start(std::uint16_t localPort, std::uint16_t devicePort)
{
    const auto iproxy = findTool(tools_.iproxy);
    if (!iproxy) {
        VitrelLog::write(QStringLiteral("USB 隧道失败：未找到 iproxy"));
        return USBMuxBridgeError::missingIProxy;
    }
    const QStringList devices = attachedDevices(tools_);
    if (devices.isEmpty()) {
        VitrelLog::write(
            QStringLiteral("USB 预检失败：idevice_id -l 未报告任何设备（数据线未插、未信任或线缆故障）"));
        return USBMuxBridgeError::noDevice;
    }
    terminateStaleIProxy(tools_, localPort, devicePort);

    QStringList arguments;
    // With exactly one device, iproxy gets its identifier through -u. With several, no identifier
    // is passed.
    if (devices.size() == 1) {
        arguments << QStringLiteral("-u") << devices.first();
    }
    arguments << QString::number(localPort) << QString::number(devicePort);
    VitrelLog::write(QStringLiteral("启动 iproxy：本机 %1 \u2192 手机 %2（设备 %3）")
                         .arg(QString::number(localPort), QString::number(devicePort),
                             devices.join(QStringLiteral(", "))));

    // The handle is opened before the start, so its descriptor exists when the child is set up.
    stderrHandle_ = VitrelLog::appendHandle(QStringLiteral("Vitrelix-iproxy.log"));
    process_.setProgram(*iproxy);
    process_.setArguments(arguments);
    process_.setInputChannelMode(QProcess::ForwardedInputChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    if (stderrHandle_) {
#if defined(Q_OS_UNIX)
        // The child writes its errors straight into the log file's descriptor.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int fd = stderrHandle_->handle();
        process_.setChildProcessModifier([fd] { ::dup2(fd, STDERR_FILENO); });
#else
        process_.setStandardErrorFile(
            VitrelLog::logFolderPath() + QStringLiteral("/Vitrelix-iproxy.log"), QIODevice::Append);
#endif
    } else {
        process_.setStandardErrorFile(QProcess::nullDevice());
    }
    process_.start();
    // On a failed start the log handle is closed at once.
    if (!process_.waitForStarted()) {
        VitrelLog::write(QStringLiteral("USB 隧道失败：iproxy 无法启动：") + process_.errorString());
        stderrHandle_.reset();
        return USBMuxBridgeError::failedToLaunch;
    }
    return std::nullopt;
}

void USBMuxBridge::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        // A child that ignores the request must not hold the GUI thread for ever.
        if (!process_.waitForFinished(int(stopGrace_.count()))) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }
    stderrHandle_.reset();
}

QStringList USBMuxBridge::attachedDevices(const USBToolLocations& tools)
{
    const auto ideviceId = findTool(tools.ideviceId);
    if (!ideviceId) {
        return {};
    }
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(*ideviceId, { QStringLiteral("-l") });
    if (!process.waitForStarted()) {
        return {};
    }
    // Waits without a time limit for idevice_id to exit, then reads all its output.
    process.waitForFinished(-1);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    // Splits on every line-break form, counting CRLF as one, and drops empty pieces, so a trailing
    // newline adds no empty identifier.
    static const QRegularExpression kLineBreak(
        QStringLiteral("\\r\\n|[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    return output.split(kLineBreak, Qt::SkipEmptyParts);
}

void USBMuxBridge::terminateStaleIProxy(
    const USBToolLocations& tools, std::uint16_t localPort, std::uint16_t devicePort)
{
    const auto pkill = findTool(tools.pkill);
    if (!pkill) {
        return;
    }
    // Matches the whole command line: iproxy by bare name or after a path, an optional -u with one
    // identifier, then exactly these ports. For 5901 and 5900 it matches "/usr/bin/iproxy -u X
    // 5901 5900", but not "iproxy 15901 5900" or "iproxy 5901 59000".
    const QString pattern = QStringLiteral("(^|.*/)iproxy( -u \\S+)? %1 %2$").arg(localPort).arg(devicePort);
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(*pkill, { QStringLiteral("-f"), pattern });
    if (!process.waitForStarted()) {
        return;
    }
    process.waitForFinished(-1);
    // pkill exits with 0 only when it matched a process. The pause comes only then, before the new
    // iproxy is started on the same port.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        VitrelLog::write(QStringLiteral("清理了残留的 iproxy（占用本机 %1 端口）").arg(localPort));
        QThread::msleep(300);
    }
}
