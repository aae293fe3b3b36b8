#pragma once

#include "Video/VideoPicture.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <variant>

// Saves the picture on screen at the phone's own resolution as a PNG (ScreenshotFile) in
// the screenshot folder. The work (a native picture's conversion to RGB at full size, the
// PNG encoding, the writing) runs on a pool thread; the outcome comes back on the GUI
// thread, where the taker logs it and puts a saved picture on the clipboard, even when the
// taker itself has gone meanwhile (its window closed); then saved() or failed() tell the
// view. One at a time. GUI thread.
class ScreenshotTaker : public QObject {
    Q_OBJECT

public:
    // The session's still picture, or the native route's newest decoded picture.
    using Source = std::variant<QImage, std::shared_ptr<const VideoPicture>>;

    explicit ScreenshotTaker(QObject* parent = nullptr);

    // Paths::screenshotFolder() unless set.
    void setFolder(const QString& folder) { folder_ = folder; }
    const QString& folder() const { return folder_; }

    // Starts saving; false (and no signal) while one is under way.
    bool take(Source source);

signals:
    // The file written and the picture in it.
    void saved(const QString& path, const QImage& picture);
    // Nothing was written; the message says why, in Chinese.
    void failed(const QString& message);

private:
    QString folder_;
    bool busy_ = false;
};
