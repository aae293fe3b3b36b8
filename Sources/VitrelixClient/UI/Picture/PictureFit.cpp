/*
 * Places the phone's picture in an area by its width-to-height ratio alone, as large as fits and
 * centred.
 */
#include "UI/Picture/PictureFit.h"

#include <algorithm>

namespace PictureFit {

double aspect(const QSizeF& phoneSize)
{
    const double a = phoneSize.height() >= 1 ? phoneSize.width() / phoneSize.height() : phoneSize.width();
    return std::max(a, 0.1);
}

QRectF rect(const QSizeF& available, const QSizeF& phoneSize)
{
    const double a = aspect(phoneSize);
    const double w = available.width();
    const double h = available.height();
    // E.g. a 1080×2400 phone (a = 0.45) in a 1000×1000 area: 0.45 < 1, so 450×1000, placed at
    // (275, 0).
    const QSizeF picture = a < w / h ? QSizeF(a * h, h) : QSizeF(w, w / a);
    return QRectF(QPointF((w - picture.width()) / 2, (h - picture.height()) / 2), picture);
}

} // namespace PictureFit
