#include "Platform/ScreenshotFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryFile>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

// Gives the file at `from` the name `to` too, unless a file has that name already.
bool claimName(const QString& from, const QString& to)
{
#if defined(Q_OS_UNIX)
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#else
    return QFile::copy(from, to); // copy() does not replace an existing file either
#endif
}

} // namespace

QString ScreenshotFile::baseName(const QDateTime& when)
{
    return QStringLiteral("Vitrelix_") + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

std::variant<QString, ScreenshotFile::Failure> ScreenshotFile::write(
    const QImage& picture, const QString& folder, const QDateTime& when)
{
    if (picture.isNull()) {
        return Failure { QStringLiteral("还没有画面可以截图。") };
    }
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        return Failure { QStringLiteral("无法创建截图文件夹 %1。").arg(QDir::toNativeSeparators(folder)) };
    }
    const QDir directory(folder);
    // Written whole under a hidden name of its own, then given the first free final name. The
    // name is claimed in one step that fails when it is taken (a hard link), never checked
    // first and written after: two screenshots in one second, from two windows, both keep
    // theirs.
    QTemporaryFile file(
        directory.filePath(QStringLiteral(".") + baseName(when) + QStringLiteral("-XXXXXX.part")));
    if (!file.open()) {
        return Failure { QStringLiteral("无法写入截图 %1：%2")
                             .arg(QDir::toNativeSeparators(directory.filePath(baseName(when) + ".png")),
                                 file.errorString()) };
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(picture) || !file.flush()) {
        const QString reason
            = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        return Failure { QStringLiteral("无法写入截图 %1：%2")
                             .arg(QDir::toNativeSeparators(directory.filePath(baseName(when) + ".png")),
                                 reason) };
    }
    file.close();
    QString path = directory.filePath(baseName(when) + QStringLiteral(".png"));
    for (int number = 2;; ++number) {
        if (claimName(file.fileName(), path)) {
            break; // the temporary name goes with the object
        }
        const QString reason = qt_error_string();
        if (!QFileInfo::exists(path) || number > 1000) {
            return Failure {
                QStringLiteral("无法写入截图 %1：%2").arg(QDir::toNativeSeparators(path), reason)
            };
        }
        path = directory.filePath(baseName(when) + QStringLiteral("_%1.png").arg(number));
    }
    return path;
}
