#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

// The look shared by every view: the text styles mapped to Qt fonts (sizes in device-
// independent pixels, which play the part of points), the colours, the symbols (our own
// SVG files in the resources, drawn in one colour) and the translucent capsule behind the
// floating bars. GUI thread.
namespace Style {

enum class TextStyle {
    title2, // 17
    body, // 13
    subheadline, // 11
    caption, // 10
    footnote, // 10
    miniControl, // 9: the smallest buttons
};

QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

bool isDark(const QPalette& palette);
// Secondary text and symbols: the text colour, softened.
QColor secondary(const QPalette& palette);
QColor green(const QPalette& palette);
QColor red(const QPalette& palette);

// A symbol of the resources (":/icons/<name>.svg"), `size` wide and high at most (its aspect
// kept), drawn in `color`, sharp at the device pixel ratio given.
QPixmap symbol(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio);

// An ultra-thin translucent material in a capsule (fully rounded ends) filling `rect`, with
// a white outline `outlineOpacity` opaque and 0.5 wide drawn inside the edge.
void paintCapsule(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal outlineOpacity);

} // namespace Style
