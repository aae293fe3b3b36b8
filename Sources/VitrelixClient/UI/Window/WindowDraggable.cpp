/*
 * Moves its top-level window when dragged with the left button. It first asks the window system
 * for its own move; where that is refused, the window follows the pointer's offset from the press
 * until release.
 */
#include "UI/Window/WindowDraggable.h"

#include <QMouseEvent>
#include <QWindow>

WindowDraggable::WindowDraggable(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void WindowDraggable::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    // A false return means the platform cannot do a system move, so the code falls back to moving
    // by hand.
    if (handle && handle->startSystemMove()) {
        return;
    }
    movingByHand_ = true;
    pressGlobal_ = event->globalPosition().toPoint();
    windowStart_ = top->pos();
}

void WindowDraggable::mouseMoveEvent(QMouseEvent* event)
{
    if (movingByHand_) {
        // For example, with a press at (500, 300), the window at (100, 50) and the pointer now at
        // (520, 310), the window moves to (120, 60).
        window()->move(windowStart_ + (event->globalPosition().toPoint() - pressGlobal_));
    }
}

void WindowDraggable::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        movingByHand_ = false;
    }
}
