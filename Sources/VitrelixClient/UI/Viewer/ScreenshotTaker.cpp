#include "UI/Viewer/ScreenshotTaker.h"

#include "Platform/MainThread.h"
#include "Platform/Paths.h"
#include "Platform/ScreenshotFile.h"

#include <QDateTime>

ScreenshotTaker::ScreenshotTaker(QObject* parent)
    : QObject(parent)
    , folder_(Paths::screenshotFolder())
{
}

bool ScreenshotTaker::take(Source source)
{
    if (busy_) {
        return false;
    }
    busy_ = true;
    const QDateTime when = QDateTime::currentDateTime();
    MainThread::runInBackground(
        this,
        [source = std::move(source), folder = folder_, when] {
            QImage picture;
            if (const auto* image = std::get_if<QImage>(&source)) {
                picture = *image;
            } else if (const auto& video = std::get<std::shared_ptr<const VideoPicture>>(source)) {
                picture = video->toImage(QSize(video->width(), video->height()));
            }
            auto outcome = ScreenshotFile::write(picture, folder, when);
            return std::make_pair(picture, std::move(outcome));
        },
        [this](auto written) {
            busy_ = false;
            const auto& [picture, outcome] = written;
            if (const auto* path = std::get_if<QString>(&outcome)) {
                emit saved(*path, picture);
            } else {
                emit failed(std::get<ScreenshotFile::Failure>(outcome).message);
            }
        });
    return true;
}
