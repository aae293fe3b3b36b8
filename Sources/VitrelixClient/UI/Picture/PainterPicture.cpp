/*
 * Keeps the CPU-drawn picture of a view. setPicture() and viewResized() ask the scaler for a copy
 * at the shown size in device pixels, unless the given picture already has that size. Results
 * arrive through onScaled into shown_, and paint() draws shown_ centred on black. number_ counts
 * requests, shownNumber_ marks the one on screen and paintedNumber_ the one last painted, which
 * drives picturesPainted_ and paintedTag().
 */
#include "UI/Picture/PainterPicture.h"

#include "UI/Picture/PictureScaler.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

PainterPicture::PainterPicture(QWidget* view)
    : QObject(view)
    , view_(view)
    , scaler_(new PictureScaler(this))
{
    scaler_->onScaled = [this](std::uint64_t number, const QImage& picture, std::uint64_t tag) {
        // Results come in the order asked for; one for an older picture than the one shown
        // (shown as it is meanwhile) is late.
        if (number < shownNumber_ || number_ == 0) {
            return;
        }
        shown_ = picture;
        shown_.setDevicePixelRatio(view_ ? view_->devicePixelRatioF() : 1.0);
        shownNumber_ = number;
        shownTag_ = tag;
        if (view_) {
            view_->update();
        }
    };
}

PainterPicture::~PainterPicture() = default;

void PainterPicture::setPicture(QSize sourceSize, Maker make, const QImage& asItIs, std::uint64_t tag)
{
    sourceSize_ = sourceSize;
    maker_ = std::move(make);
    asItIs_ = asItIs;
    tag_ = tag;
    ++number_;
    this->make();
}

void PainterPicture::clear()
{
    maker_ = nullptr;
    asItIs_ = {};
    shown_ = {};
    number_ = 0;
    shownNumber_ = paintedNumber_ = 0;
    tag_ = shownTag_ = paintedTag_ = 0;
    if (view_) {
        view_->update();
    }
}

void PainterPicture::viewResized()
{
    if (maker_) {
        make();
    }
}

QSize PainterPicture::shownSize() const
{
    if (!view_ || sourceSize_.isEmpty()) {
        return {};
    }
    return sourceSize_.scaled(view_->size() * view_->devicePixelRatioF(), Qt::KeepAspectRatio);
}

void PainterPicture::make()
{
    const QSize size = shownSize();
    if (size.isEmpty()) {
        return;
    }
    // A picture already at the shown size is shown at once with no trip to the scaler, e.g. a
    // 1080×2400 picture in a 540×1200 view at ratio 2.
    if (!asItIs_.isNull() && asItIs_.size() == size) {
        shown_ = asItIs_;
        shown_.setDevicePixelRatio(view_->devicePixelRatioF());
        shownNumber_ = number_;
        shownTag_ = tag_;
        view_->update();
        return;
    }
    scaler_->request(number_, tag_, [make = maker_, size] { return make(size); });
}

void PainterPicture::paint(QPainter& painter)
{
    if (!view_) {
        return;
    }
    painter.fillRect(view_->rect(), Qt::black);
    if (shown_.isNull()) {
        return;
    }
    const qreal ratio = view_->devicePixelRatioF();
    const QSizeF area = QSizeF(view_->size());
    const QSizeF fitted = QSizeF(shown_.size()).scaled(area, Qt::KeepAspectRatio);
    const QRectF target(
        QPointF((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
    // Within one device pixel of the picture's width, the picture is drawn unscaled; otherwise a
    // picture made for an earlier size is stretched into the centred rectangle.
    if (std::abs(fitted.width() * ratio - shown_.width()) < 1) {
        painter.drawImage(target.topLeft(), shown_); // as it is: no scaling in the paint
    } else {
        painter.drawImage(target, shown_); // until the picture for the new size is ready
    }
    if (paintedNumber_ != shownNumber_) {
        paintedNumber_ = shownNumber_;
        paintedTag_ = shownTag_;
        ++picturesPainted_;
    }
}
