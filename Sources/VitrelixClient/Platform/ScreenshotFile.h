#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <variant>

// Writes a picture as a PNG file named by its local date and time
// ("Vitrelix_2026-12-13_11-45-03.png"; "…_2.png" and on when that name is taken) into a
// folder made when missing. Written under a hidden temporary name and renamed when
// complete, so no half-written file is ever seen under the final name, and the rename never
// replaces a file: writers racing for one name each get a name of their own. Blocks; any
// thread.
namespace ScreenshotFile {

struct Failure {
    QString message; // in Chinese, with the reason
};

// The path written, or why nothing was.
std::variant<QString, Failure> write(const QImage& picture, const QString& folder, const QDateTime& when);

QString baseName(const QDateTime& when);

} // namespace ScreenshotFile
