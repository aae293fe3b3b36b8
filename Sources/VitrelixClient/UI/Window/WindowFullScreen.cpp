/*
 * Keeps one helper per top-level window, found again among the window's direct children and owned
 * by the window. It takes the window into full screen and back, and reports every window-state
 * change through the event filter. enter() records whether the window was maximised, and the
 * rectangle to return to, so that leave() can restore either.
 */
#include "UI/Window/WindowFullScreen.h"

#include <QEvent>

WindowFullScreen& WindowFullScreen::of(QWidget* widget)
{
    QWidget* window = widget->window();
    if (auto* existing = window->findChild<WindowFullScreen*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new WindowFullScreen(window);
}

WindowFullScreen::WindowFullScreen(QWidget* window)
    : QObject(window)
    , window_(window)
{
    window->installEventFilter(this);
}

bool WindowFullScreen::isFullScreen() const
{
    return window_ && window_->isFullScreen();
}

void WindowFullScreen::enter()
{
    if (!window_ || window_->isFullScreen()) {
        return;
    }
    wasMaximized_ = window_->isMaximized();
    // While maximised, geometry() is the maximised rectangle, so normalGeometry() is kept instead.
    normalGeometry_ = wasMaximized_ ? window_->normalGeometry() : window_->geometry();
    window_->showFullScreen();
}

void WindowFullScreen::leave()
{
    if (!window_ || !window_->isFullScreen()) {
        return;
    }
    if (wasMaximized_) {
        window_->showMaximized();
        return;
    }
    window_->showNormal();
    if (normalGeometry_.isValid()) {
        window_->setGeometry(normalGeometry_); // a window manager may not restore it by itself
    }
}

bool WindowFullScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        emit changed(window_->isFullScreen());
    }
    return false;
}
