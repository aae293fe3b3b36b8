/*
 * Maps text styles to pixel-sized fonts, and picks colours by whether the palette's window colour
 * is dark. It also renders SVG resource symbols recoloured to a single colour, and paints a
 * translucent capsule with a thin white outline. Every colour helper goes through isDark(), so
 * light and dark palettes get different constants.
 */
#include "UI/Widgets/Style.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace Style {

QFont font(TextStyle style, QFont::Weight weight)
{
    QFont font;
    switch (style) {
    case TextStyle::title2:
        font.setPixelSize(17);
        break;
    case TextStyle::body:
        font.setPixelSize(13);
        break;
    case TextStyle::subheadline:
        font.setPixelSize(11);
        break;
    case TextStyle::caption:
    case TextStyle::footnote:
        font.setPixelSize(10);
        break;
    case TextStyle::miniControl:
        font.setPixelSize(9);
        break;
    }
    font.setWeight(weight);
    return font;
}

bool isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so a window colour below the midpoint counts as dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor secondary(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(isDark(palette) ? 0.55 : 0.5);
    return color;
}

QColor green(const QPalette& palette)
{
    return isDark(palette) ? QColor(0x30, 0xD1, 0x58) : QColor(0x1E, 0xA4, 0x46);
}

QColor red(const QPalette& palette)
{
    return isDark(palette) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xE0, 0x2B, 0x22);
}

QPixmap symbol(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio)
{
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    // A missing or unreadable resource, or an empty size, gives a null pixmap.
    if (!renderer.isValid() || size.isEmpty()) {
        return {};
    }
    // The default size is scaled to fit while keeping its shape; for example, 24 × 16 fitted into
    // 12 × 12 gives 12 × 8.
    const QSize fitted = renderer.defaultSize().scaled(size, Qt::KeepAspectRatio);
    // The image is allocated in device pixels: at ratio 2, a 12 × 8 symbol is 24 × 16.
    // setDevicePixelRatio() below makes it lay out as 12 × 8 again.
    QImage image(fitted * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The braces end the painter before the image is marked and converted.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // Keep the symbol's shape, take the colour given.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(std::move(image));
}

void paintCapsule(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal outlineOpacity)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A radius of half the height makes the ends fully round.
    const qreal radius = rect.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(rect, radius, radius);
    painter.fillPath(capsule, isDark(palette) ? QColor(44, 44, 46, 165) : QColor(246, 246, 248, 190));

    const qreal width = 0.5;
    // Insetting by half the pen width keeps the whole stroke inside `rect`.
    const QRectF inside = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    // For example, an opacity of 0.3 gives an alpha of int(76.5 + 0.5) = 77.
    QPen outline(QColor(255, 255, 255, int(outlineOpacity * 255 + 0.5)), width);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inside, inside.height() / 2, inside.height() / 2);
    painter.restore();
}

} // namespace Style
