#pragma once

#include <QRectF>
#include <QSizeF>

// Where a canvas shows the phone's picture: at the phone's aspect, as large as fits, centred.
namespace PictureFit {

// The picture's aspect for a phone size (w, h): w / h when h ≥ 1, else w; at least 0.1.
double aspect(const QSizeF& phoneSize);

// The picture's rectangle inside an area of `available` size whose top-left corner is the
// origin: (a · H) × H when a < W / H, else W × (W / a).
QRectF rect(const QSizeF& available, const QSizeF& phoneSize);

} // namespace PictureFit
