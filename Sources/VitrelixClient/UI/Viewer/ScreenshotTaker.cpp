#include "UI/Viewer/ScreenshotTaker.h"

#include "Platform/MainThread.h"
#include "Platform/Paths.h"
#include "Platform/ScreenshotFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QThreadPool>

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
    const QPointer<ScreenshotTaker> taker(this);
    const QDateTime when = QDateTime::currentDateTime();
    QThreadPool::globalInstance()->start([taker, source = std::move(source), folder = folder_, when] {
        QImage picture;
        if (const auto* image = std::get_if<QImage>(&source)) {
            picture = *image;
        } else if (const auto& video = std::get<std::shared_ptr<const VideoPicture>>(source)) {
            picture = video->toImage(QSize(video->width(), video->height()));
        }
        auto outcome = ScreenshotFile::write(picture, folder, when);
        MainThread::post(QCoreApplication::instance(), [taker, picture, outcome = std::move(outcome)] {
            if (!taker) {
                return;
            }
            taker->busy_ = false;
            if (const auto* path = std::get_if<QString>(&outcome)) {
                emit taker->saved(*path, picture);
            } else {
                emit taker->failed(std::get<ScreenshotFile::Failure>(outcome).message);
            }
        });
    });
    return true;
}
