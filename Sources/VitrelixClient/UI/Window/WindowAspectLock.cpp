#include "UI/Window/WindowAspectLock.h"

#include "UI/Window/PointerButtons.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinimumAspect = 0.2;
constexpr double kMaximumAspect = 5.0;
constexpr double kSmallestTarget = 80;
constexpr double kMinimumSide = 150;
constexpr double kScreenMarginWidth = WindowAspectLock::kScreenMargin.width();
constexpr double kScreenMarginHeight = WindowAspectLock::kScreenMargin.height();

} // namespace

double WindowAspectLock::clampAspect(double requested)
{
    if (!std::isfinite(requested) || requested <= 0) {
        return kDefaultAspect;
    }
    return std::min(std::max(requested, kMinimumAspect), kMaximumAspect);
}

std::optional<QRectF> WindowAspectLock::resizedFrame(
    const QRectF& frame, const QSizeF& content, double aspect, const std::optional<QRectF>& availableArea)
{
    const double cw = content.width();
    const double ch = content.height();
    if (cw <= 1 || ch <= 1) {
        return std::nullopt;
    }
    double h = cw / aspect;
    if (!std::isfinite(cw) || cw <= 0 || !std::isfinite(h) || cw < kSmallestTarget || h < kSmallestTarget) {
        return std::nullopt;
    }
    double w = std::max(cw, kMinimumSide);
    h = w / aspect;
    if (h < kMinimumSide) {
        h = kMinimumSide;
        w = aspect * kMinimumSide;
    }
    if (availableArea) {
        const double maxW = availableArea->width() - kScreenMarginWidth;
        const double maxH = availableArea->height() - kScreenMarginHeight;
        if (w > maxW || h > maxH) {
            const double s = std::min(maxW / w, maxH / h);
            w *= s;
            h *= s;
        }
    }
    const double chromeW = frame.width() - cw;
    const double chromeH = frame.height() - ch;
    // Same left edge; the top edge stays where it was (y grows downwards here).
    return QRectF(frame.left(), frame.top(), w + chromeW, h + chromeH);
}

WindowAspectLock::WindowAspectLock(QWidget* host)
    : QObject(host)
    , host_(host)
{
    releaseWatch_.setInterval(kReleasePoll);
    connect(&releaseWatch_, &QTimer::timeout, this, [this] {
        if (!PointerButtons::anyHeld().value_or(false)) {
            releaseWatch_.stop();
            liveResizeEnded();
        }
    });
    host->installEventFilter(this);
    watchWindow();
}

WindowAspectLock::~WindowAspectLock()
{
    pendingResize_.cancel();
    liveResizeQuiet_.cancel();
    afterRestore_.cancel();
    if (window_) {
        window_->removeEventFilter(this);
    }
}

void WindowAspectLock::setAspect(double aspect)
{
    const double clamped = clampAspect(aspect);
    // Some routes tell the phone's size with every picture: the same shape again leaves the
    // correction under way to come.
    if (clamped == clampedAspect_ && pendingResize_.isPending()) {
        return;
    }
    clampedAspect_ = clamped;
    apply();
}

bool WindowAspectLock::leftAlone(const QWidget* window) const
{
    return window->isMaximized() || window->isFullScreen() || window->isMinimized();
}

void WindowAspectLock::watchWindow()
{
    QWidget* window = host_ ? host_->window() : nullptr;
    if (window == host_) {
        window = nullptr; // not in a window yet
    }
    if (window == window_) {
        return;
    }
    if (window_) {
        window_->removeEventFilter(this);
    }
    pendingResize_.cancel();
    liveResizeQuiet_.cancel();
    afterRestore_.cancel();
    releaseWatch_.stop();
    inLiveResize_ = false;
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
    }
    apply();
}

void WindowAspectLock::apply()
{
    QWidget* window = window_;
    if (!window || !host_->isVisible() || clampedAspect_ <= 0.01 || inLiveResize_ || leftAlone(window)) {
        return;
    }
    const QSize content = window->size();
    if (content.width() <= 1 || content.height() <= 1) {
        return;
    }
    if (std::abs(double(content.width()) / content.height() - clampedAspect_) <= kTolerance) {
        return;
    }
    const QPointer<WindowAspectLock> self(this);
    pendingResize_.schedule(kCorrectionDelay, [self] {
        if (!self || !self->window_ || !self->host_->isVisible() || self->inLiveResize_
            || self->leftAlone(self->window_)) {
            return;
        }
        self->resizeWindow(self->window_, self->clampedAspect_);
    });
}

void WindowAspectLock::resizeWindow(QWidget* window, double aspect)
{
    const QRect client = window->geometry();
    const QRect outer = window->frameGeometry();
    std::optional<QRectF> area;
    if (const QScreen* screen = window->screen()) {
        area = QRectF(screen->availableGeometry());
    }
    const auto frame = resizedFrame(QRectF(outer), QSizeF(client.size()), aspect, area);
    if (!frame) {
        return;
    }
    // Qt places windows in whole device-independent pixels: the nearest ones.
    const QMarginsF border(client.left() - outer.left(), client.top() - outer.top(),
        outer.right() - client.right(), outer.bottom() - client.bottom());
    const QRectF inner = frame->marginsRemoved(border);
    QRect target(qRound(inner.left()), qRound(inner.top()), qRound(inner.width()), qRound(inner.height()));
    if (area) {
        // Taller than before, it may reach past the screen's bottom (or right) edge: up (or
        // left) just enough that all of it, the control panel too, stays within reach.
        const QRect available = area->toRect();
        const QRect whole = target.marginsAdded(border.toMargins());
        const int dx = std::min(
            std::max(0, whole.right() - available.right()), std::max(0, whole.left() - available.left()));
        const int dy = std::min(
            std::max(0, whole.bottom() - available.bottom()), std::max(0, whole.top() - available.top()));
        target.translate(-dx, -dy);
    }
    if (target == client) {
        return;
    }
    requestedSize_ = target.size();
    requestedAt_ = std::chrono::steady_clock::now();
    ++resizeCount_;
    window->setGeometry(target);
}

void WindowAspectLock::windowResized(QSize size)
{
    if (!window_ || leftAlone(window_)) {
        return;
    }
    if (requestedSize_ && size == *requestedSize_) {
        requestedSize_.reset();
        return; // the lock's own
    }
    if (std::chrono::steady_clock::now() - requestedAt_ < kOwnResizeWindow) {
        return; // the window manager's answer to the lock's request
    }
    if (std::chrono::steady_clock::now() - restoredAt_ < kOwnResizeWindow) {
        return; // back to the frame it had before it was maximised or full screen
    }
    // The user (or the window manager) is resizing: no correction until it has ended.
    inLiveResize_ = true;
    pendingResize_.cancel();
    if (releaseWatch_.isActive()) {
        return;
    }
    if (PointerButtons::anyHeld().value_or(false)) {
        // An edge dragged: it ends when the button is let go, however long the pointer rests.
        liveResizeQuiet_.cancel();
        releaseWatch_.start();
        return;
    }
    // No button to watch (the keyboard, or a window system that does not tell): it ends
    // after a quiet moment.
    const QPointer<WindowAspectLock> self(this);
    liveResizeQuiet_.schedule(kLiveResizeQuiet, [self] {
        if (self) {
            self->liveResizeEnded();
        }
    });
}

void WindowAspectLock::liveResizeEnded()
{
    inLiveResize_ = false;
    if (!window_ || leftAlone(window_)) {
        return;
    }
    resizeWindow(window_, clampedAspect_);
    apply();
}

bool WindowAspectLock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_ && event->type() == QEvent::ParentChange) {
        watchWindow();
    } else if (watched == host_ && event->type() == QEvent::Show) {
        apply(); // the view has come on screen in its window
    } else if (watched == window_ && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // A window coming on screen is told its size again: that is no resize by hand.
        if (resize->size() != resize->oldSize() && resize->oldSize().isValid()) {
            windowResized(resize->size());
        }
    } else if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        if ((before & (Qt::WindowMaximized | Qt::WindowFullScreen)) && !leftAlone(window_)) {
            restoredAt_ = std::chrono::steady_clock::now();
            liveResizeQuiet_.cancel();
            releaseWatch_.stop();
            inLiveResize_ = false;
            // The phone may have turned meanwhile: once the window is back in its frame, it
            // takes the phone's shape (nothing happens when it has it already).
            const QPointer<WindowAspectLock> self(this);
            afterRestore_.schedule(kOwnResizeWindow, [self] {
                if (self) {
                    self->apply();
                }
            });
        }
    }
    return false;
}
