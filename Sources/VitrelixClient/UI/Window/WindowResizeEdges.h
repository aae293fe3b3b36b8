#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QWidget;
class QWindow;

// Lets the user resize a window that has no frame from its edges and corners. Within
// kBorder of an edge the pointer shows the resize cursor, and a press with the primary
// button there hands the resize to the window system (QWindow::startSystemResize, on X11
// and Wayland alike); where the window system cannot, the window follows the pointer until
// the button is released. Such a press never reaches the widgets under it. Maximised and
// full-screen windows are left alone. Watches the window's own events; GUI thread.
class WindowResizeEdges : public QObject {
public:
    static constexpr int kBorder = 5;
    static constexpr int kCorner = 14; // along each edge, from a corner

    // `window` must be a top-level widget whose native window exists (winId()).
    explicit WindowResizeEdges(QWidget* window);

    // The edges a pointer at `position` (window coordinates) grabs in a window of `size`.
    static Qt::Edges edgesAt(QPoint position, QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool resizable() const;
    void showCursorFor(Qt::Edges edges);
    void followPointer(QPoint global);

    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    bool cursorShown_ = false;
    Qt::Edges byHandEdges_;
    QPoint pressGlobal_;
    QRect startGeometry_;
};
