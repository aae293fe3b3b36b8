/*
 * Chooses one drawing route at construction. With usable OpenGL, a child ImageGLSurface fills the
 * view through a margin-free layout; otherwise a PainterPicture draws in paintEvent(). setImage()
 * forwards each new picture to the route in use, and the painted key and counters are read from
 * whichever route exists.
 */
#include "UI/Picture/StillPictureView.h"

#include "UI/Picture/ImageGLSurface.h"
#include "UI/Picture/OpenGLSupport.h"
#include "UI/Picture/PainterPicture.h"

#include <QPainter>
#include <QVBoxLayout>

StillPictureView::StillPictureView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (OpenGLSupport::available()) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        surface_ = new ImageGLSurface(this);
        layout->addWidget(surface_);
        connect(
            surface_, &QOpenGLWidget::frameSwapped, this, [this] { surfacePaintedKey_ = image_.cacheKey(); });
    } else {
        painter_ = new PainterPicture(this);
    }
}

void StillPictureView::setImage(const QImage& image)
{
    if (image.cacheKey() == image_.cacheKey()) {
        return;
    }
    image_ = image;
    if (!image_.isNull()) {
        ++picturesReceived_;
    }
    if (surface_) {
        surface_->setImage(image_);
    } else if (image_.isNull()) {
        painter_->clear();
    } else {
        // The tag is the cache key, so paintedImageKey() can report which picture the painter
        // drew; the maker scales its own copy on the scaler thread to the exact size given, since
        // shownSize() already kept the aspect.
        painter_->setPicture(
            image_.size(),
            [image = image_](
                QSize size) { return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); },
            image_, std::uint64_t(image_.cacheKey()));
    }
}

qint64 StillPictureView::paintedImageKey() const
{
    return surface_ ? surfacePaintedKey_ : qint64(painter_->paintedTag());
}

std::int64_t StillPictureView::picturesPainted() const
{
    return surface_ ? surface_->picturesPainted() : painter_->picturesPainted();
}

void StillPictureView::paintEvent(QPaintEvent*)
{
    if (surface_) {
        return; // the surface covers the whole view
    }
    QPainter painter(this);
    painter_->paint(painter);
}

void StillPictureView::resizeEvent(QResizeEvent*)
{
    if (painter_) {
        painter_->viewResized();
    }
}

QImage StillPictureView::renderedImage()
{
    if (surface_) {
        return surface_->grabFramebuffer();
    }
    return grab().toImage();
}
