/*
 * Paints the control button itself: a rounded highlight when it is pressed or truly under the
 * pointer, then its symbol centred in the window-text colour.
 */
#include "UI/Chrome/ControlButton.h"

#include "UI/Widgets/Style.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>

ControlButton::ControlButton(const QString& symbol, const QString& tip, QWidget* parent)
    : QToolButton(parent)
    , symbol_(symbol)
{
    setFixedSize(kSize);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(tip);
    setAccessibleName(tip);
    setAutoRaise(true);
    setAttribute(Qt::WA_Hover);
}

void ControlButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    // Not underMouse() alone: after a menu held the pointer it still says so, though the
    // pointer has gone.
    const bool hovered = underMouse() && rect().contains(mapFromGlobal(QCursor::pos()));
    if (isDown() || hovered) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        QColor shade = colors.color(QPalette::WindowText);
        // A pressed button is shaded twice as strongly as a hovered one.
        shade.setAlphaF(isDown() ? 0.16 : 0.08);
        painter.fillPath(highlight, shade);
    }
    // A disabled button uses the palette's disabled text colour, softened to 82% like an enabled
    // one.
    QColor ink = colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    ink.setAlphaF(0.82);
    const QPixmap picture = Style::symbol(symbol_, QSize(kSymbolSize, kSymbolSize), ink, devicePixelRatioF());
    // Divided by the pixmap's own ratio to get its size in points. For example, 34 pixels at ratio
    // 2 is 17 points, placed at (36 − 17) / 2 = 9.5 across.
    const QSizeF shown = QSizeF(picture.size()) / picture.devicePixelRatio();
    painter.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), picture);
}
