#include "Capture/ExternalCaptureDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

QString readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Walks up from the node's device (a USB interface) to the USB device, which carries
// "removable"; the first such attribute found decides.
bool onRemovablePort(const QString& deviceDirectory, const QString& sysfsRoot)
{
    QDir directory(deviceDirectory);
    const QString devicesRoot = QDir(sysfsRoot + QStringLiteral("/devices")).canonicalPath();
    while (!devicesRoot.isEmpty() && directory.canonicalPath().startsWith(devicesRoot + QLatin1Char('/'))) {
        const QString removable = directory.filePath(QStringLiteral("removable"));
        if (QFileInfo::exists(removable)) {
            return readAttribute(removable) == QLatin1String("removable");
        }
        if (!directory.cdUp()) {
            break;
        }
    }
    return false;
}

} // namespace

std::vector<CaptureDevice> ExternalCaptureDevices::find(const QString& sysfsRoot)
{
    const QDir nodes(sysfsRoot + QStringLiteral("/class/video4linux"));
    QStringList names = nodes.entryList({ QStringLiteral("video*") }, QDir::Dirs | QDir::NoDotAndDotDot);
    // video2 before video10, however the directory lists them.
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return a.mid(5).toUInt() < b.mid(5).toUInt(); });
    std::vector<CaptureDevice> devices;
    for (const QString& name : names) {
        const QString node = nodes.filePath(name);
        if (readAttribute(node + QStringLiteral("/index")) != QLatin1String("0")) {
            continue;
        }
        const QString device = QFileInfo(node + QStringLiteral("/device")).canonicalFilePath();
        if (device.isEmpty() || !onRemovablePort(device, sysfsRoot)) {
            continue;
        }
        QString label = readAttribute(node + QStringLiteral("/name"));
        devices.push_back(CaptureDevice {
            QStringLiteral("video4linux2"), QStringLiteral("/dev/") + name, label.isEmpty() ? name : label });
    }
    return devices;
}
