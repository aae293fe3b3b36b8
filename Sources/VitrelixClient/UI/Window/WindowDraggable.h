#pragma once

#include <QPoint>
#include <QWidget>

// Lies behind a bar of the window and moves the window when the user drags it: a press
// with the primary button that no control above takes hands the move to the window system
// (QWindow::startSystemMove, on X11 and Wayland alike). Where the window system cannot move
// it (no window manager), the window follows the pointer until the button is released.
// Draws nothing. GUI thread.
class WindowDraggable : public QWidget {
public:
    explicit WindowDraggable(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool movingByHand_ = false;
    QPoint pressGlobal_;
    QPoint windowStart_;
};
