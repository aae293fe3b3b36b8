/*
 * Filters the mouse events of a frameless window's native QWindow to resize the window from its
 * border. A move with no button held sets the resize cursor for the edges under the pointer. A
 * primary press there asks the platform to run a system resize. If the platform refuses, the press
 * point and geometry are recorded, and later moves resize the window by hand until the button is
 * released.
 */
#include "UI/Window/WindowResizeEdges.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

WindowResizeEdges::WindowResizeEdges(QWidget* window)
    : QObject(window)
    , window_(window)
    , handle_(window->windowHandle())
{
    // Without a native window at construction, nothing is watched and the helper does nothing.
    if (handle_) {
        handle_->installEventFilter(this);
    }
}

Qt::Edges WindowResizeEdges::edgesAt(QPoint position, QSize size)
{
    const int x = position.x();
    const int y = position.y();
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height()) {
        return {};
    }
    const bool nearLeft = x < kBorder;
    const bool nearRight = x >= size.width() - kBorder;
    const bool nearTop = y < kBorder;
    const bool nearBottom = y >= size.height() - kBorder;
    if (!nearLeft && !nearRight && !nearTop && !nearBottom) {
        return {};
    }
    // Near a corner, an edge press takes the corner: both edges move.
    const bool leftBand = x < kCorner;
    const bool rightBand = x >= size.width() - kCorner;
    const bool topBand = y < kCorner;
    const bool bottomBand = y >= size.height() - kCorner;
    Qt::Edges edges;
    if (nearLeft || ((nearTop || nearBottom) && leftBand)) {
        edges |= Qt::LeftEdge;
    }
    if (nearRight || ((nearTop || nearBottom) && rightBand)) {
        edges |= Qt::RightEdge;
    }
    if (nearTop || ((nearLeft || nearRight) && topBand)) {
        edges |= Qt::TopEdge;
    }
    if (nearBottom || ((nearLeft || nearRight) && bottomBand)) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

bool WindowResizeEdges::resizable() const
{
    // Equal minimum and maximum sizes mean a fixed-size window, which gets no resize cursor and no
    // grab.
    return window_ && !window_->isMaximized() && !window_->isFullScreen()
        && window_->minimumSize() != window_->maximumSize();
}

void WindowResizeEdges::showCursorFor(Qt::Edges edges)
{
    if (!window_) {
        return;
    }
    if (edges == Qt::Edges()) {
        if (cursorShown_) {
            window_->unsetCursor();
            cursorShown_ = false;
        }
        return;
    }
    Qt::CursorShape shape = Qt::SizeHorCursor;
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Top-left and bottom-right use the falling diagonal; the other two corners use the rising
        // one.
        const bool falling
            = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        shape = falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    } else if (vertical) {
        shape = Qt::SizeVerCursor;
    }
    window_->setCursor(shape);
    cursorShown_ = true;
}

void WindowResizeEdges::followPointer(QPoint global)
{
    // Each move starts again from the press geometry and the total delta, so the result depends
    // only on where the pointer is now.
    const QPoint delta = global - pressGlobal_;
    QRect geometry = startGeometry_;
    const QSize minimum = window_->minimumSize();
    if (byHandEdges_ & Qt::LeftEdge) {
        // The right side stays fixed. With left 100, right 499 and a minimum width of 200, a delta
        // of +250 asks for left 350, which is capped at 499 + 1 − 200 = 300.
        geometry.setLeft(std::min(geometry.left() + delta.x(), geometry.right() + 1 - minimum.width()));
    }
    if (byHandEdges_ & Qt::RightEdge) {
        geometry.setWidth(std::max(minimum.width(), geometry.width() + delta.x()));
    }
    if (byHandEdges_ & Qt::TopEdge) {
        geometry.setTop(std::min(geometry.top() + delta.y(), geometry.bottom() + 1 - minimum.height()));
    }
    if (byHandEdges_ & Qt::BottomEdge) {
        geometry.setHeight(std::max(minimum.height(), geometry.height() + delta.y()));
    }
    window_->setGeometry(geometry);
}

bool WindowResizeEdges::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != handle_ || !window_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // While a manual resize runs, every move goes to it and no widget sees it.
        if (byHandEdges_ != Qt::Edges()) {
            followPointer(mouse->globalPosition().toPoint());
            return true;
        }
        // The cursor follows only while no button is held, so a drag that started elsewhere does
        // not change it.
        if (mouse->buttons() == Qt::NoButton) {
            showCursorFor(resizable() ? edgesAt(mouse->position().toPoint(), window_->size()) : Qt::Edges());
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !resizable()) {
            return false;
        }
        const Qt::Edges edges = edgesAt(mouse->position().toPoint(), window_->size());
        if (edges == Qt::Edges()) {
            return false;
        }
        // startSystemResize returns false where the platform cannot resize, and the resize then
        // runs by hand from this press. Either way the press is consumed.
        if (!handle_->startSystemResize(edges)) {
            byHandEdges_ = edges;
            pressGlobal_ = mouse->globalPosition().toPoint();
            startGeometry_ = window_->geometry();
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Only the release that ends a manual resize is consumed.
        if (byHandEdges_ != Qt::Edges() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            byHandEdges_ = {};
            return true;
        }
        return false;
    case QEvent::Leave:
        showCursorFor({});
        return false;
    default:
        return false;
    }
}
