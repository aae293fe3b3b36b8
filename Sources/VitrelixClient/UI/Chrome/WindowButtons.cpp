/*
 * Paints the three round buttons itself and handles the pointer directly. buttonRect places each
 * button by its enum index, and buttonAt hit-tests with slightly enlarged rectangles. A left press
 * records pressed_, and the release triggers the button only if it ends over the same one, so
 * dragging away cancels. Mouse tracking keeps hovered_ up to date so the symbols appear on all
 * three buttons, and window activation events repaint them between colour and grey. Tooltips are
 * shown per button instead of for the whole widget.
 */
#include "UI/Chrome/WindowButtons.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int kDiameter = 12;
constexpr int kSpacing = 8;
constexpr int kLeading = 4;
// The three circles take 4 + 3×12 + 2×8 = 56 of the 78, and the rest is a gap before the header
// bar.
constexpr int kWidth = 78;

// Listed in enum order, matching the index that buttonRect takes from each value.
constexpr std::array<WindowButtons::Button, 3> kButtons {
    WindowButtons::Button::close,
    WindowButtons::Button::minimise,
    WindowButtons::Button::zoom,
};

QColor fill(WindowButtons::Button button)
{
    switch (button) {
    case WindowButtons::Button::close:
        return QColor(0xF2, 0x5A, 0x52);
    case WindowButtons::Button::minimise:
        return QColor(0xF5, 0xB7, 0x31);
    case WindowButtons::Button::zoom:
        return QColor(0x3A, 0xC1, 0x4A);
    }
    // Only reached for a value outside the three enumerators.
    return {};
}

QString tip(WindowButtons::Button button)
{
    switch (button) {
    case WindowButtons::Button::close:
        return QStringLiteral("关闭窗口");
    case WindowButtons::Button::minimise:
        return QStringLiteral("最小化");
    case WindowButtons::Button::zoom:
        return QStringLiteral("缩放");
    }
    return {};
}

} // namespace

WindowButtons::WindowButtons(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Fixed at the size hint, 78×20.
    setFixedSize(sizeHint());
}

QSize WindowButtons::sizeHint() const
{
    return QSize(kWidth, kDiameter + 8);
}

QRect WindowButtons::buttonRect(Button button) const
{
    const int index = int(button);
    // For example, zoom has index 2: x = 4 + 2×20 = 44 and y = (20 − 12) / 2 = 4, giving a 12×12
    // square at (44, 4).
    return QRect(kLeading + index * (kDiameter + kSpacing), (height() - kDiameter) / 2, kDiameter, kDiameter);
}

std::optional<WindowButtons::Button> WindowButtons::buttonAt(QPoint point) const
{
    // With a 2-pixel widening on each side and 8 pixels between circles, neighbouring hit areas
    // stay 4 pixels apart, so at most one button matches.
    for (const Button button : kButtons) {
        // A little more than the circle is clickable.
        if (buttonRect(button).adjusted(-2, -3, 2, 3).contains(point)) {
            return button;
        }
    }
    return std::nullopt;
}

void WindowButtons::trigger(Button button)
{
    QWidget* top = window();
    switch (button) {
    case Button::close:
        top->close();
        break;
    case Button::minimise:
        top->showMinimized();
        break;
    case Button::zoom:
        if (top->isMaximized()) {
            top->showNormal();
        } else {
            top->showMaximized();
        }
        break;
    }
}

void WindowButtons::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hovering lights every button in colour, even in an inactive window.
    const bool lit = hovered_ || isActiveWindow();
    for (const Button button : kButtons) {
        // The 0.5-pixel pen is centred on the outline. A quarter-pixel inset keeps the stroke
        // inside the 12-pixel square.
        const QRectF circle = QRectF(buttonRect(button)).adjusted(0.25, 0.25, -0.25, -0.25);
        QColor color = lit ? fill(button) : QColor(0xC9, 0xC9, 0xCC);
        if (pressed_ == button) {
            color = color.darker(125);
        }
        painter.setPen(QPen(color.darker(118), 0.5));
        painter.setBrush(color);
        painter.drawEllipse(circle);
        // Symbols are drawn on all three circles whenever the pointer is over any one of them.
        if (!hovered_) {
            continue;
        }
        // The symbol, drawn in a dark shade of the button's colour.
        painter.setPen(QPen(QColor(0, 0, 0, 150), 1.3, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = circle.center();
        const qreal r = 2.6;
        switch (button) {
        case Button::close:
            painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case Button::minimise:
            painter.drawLine(c + QPointF(-r - 0.6, 0), c + QPointF(r + 0.6, 0));
            break;
        case Button::zoom:
            painter.drawLine(c + QPointF(-r - 0.6, 0), c + QPointF(r + 0.6, 0));
            painter.drawLine(c + QPointF(0, -r - 0.6), c + QPointF(0, r + 0.6));
            break;
        }
    }
}

void WindowButtons::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press in the gaps stores nullopt, so its release triggers nothing.
    pressed_ = buttonAt(event->position().toPoint());
    update();
}

void WindowButtons::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The pressed state is cleared on every left release, so the next paint drops the darker shade
    // even when nothing is triggered.
    const auto pressed = std::exchange(pressed_, std::nullopt);
    update();
    if (pressed && buttonAt(event->position().toPoint()) == pressed) {
        trigger(*pressed);
    }
}

void WindowButtons::mouseMoveEvent(QMouseEvent* event)
{
    // Repaints only when crossing into or out of a button, not on every move.
    const bool over = buttonAt(event->position().toPoint()).has_value();
    if (over != hovered_) {
        hovered_ = over;
        update();
    }
}

void WindowButtons::leaveEvent(QEvent*)
{
    // Without this, the symbols would stay drawn after the pointer leaves the widget.
    hovered_ = false;
    update();
}

void WindowButtons::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        update();
    }
    QWidget::changeEvent(event);
}

bool WindowButtons::event(QEvent* event)
{
    // The window's (de)activation reaches child widgets as these two, not as an
    // ActivationChange: without them the buttons kept the colour of the state they were
    // last painted in.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        update();
    }
    // The button's rectangle is passed so the tip hides when the pointer leaves that circle.
    // Returning true keeps the base class from showing a widget-wide tooltip.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto button = buttonAt(help->pos())) {
            QToolTip::showText(help->globalPos(), tip(*button), this, buttonRect(*button));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}
