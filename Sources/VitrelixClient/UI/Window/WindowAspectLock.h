#pragma once

#include "Platform/DelayedTask.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTimer>

#include <chrono>
#include <optional>

class QWidget;

// Sits invisibly behind the connected view and keeps its window's content at the phone's
// aspect, within the screen's available area: 0.3 s after the aspect changes (a burst of
// changes ends in one resize, with the last aspect), and at once when the user has finished
// resizing the window by hand (the width the user chose stays, the height follows).
//
// End of a resize by hand: a resize of the window that the lock did not ask for starts a
// "live resize". While a pointer button is held (asked of the window system, which holds
// the pointer during the drag), it lasts until the button is let go; without a button, or
// where the window system cannot tell, it ends once kLiveResizeQuiet passes with no further
// such resize. A resize counts as the lock's own when it has the size the lock asked for,
// or comes within kOwnResizeWindow of its request (a window manager may adjust the size it
// was asked for). The same aspect again does not put off a correction already scheduled.
//
// The lock leaves maximised, full-screen and minimised windows alone; the resizes that bring
// such a window back to its earlier frame (within kOwnResizeWindow of leaving that state)
// are no resize by hand, so the frame stays as it was, and afterwards the window takes the
// phone's aspect if it changed meanwhile. Destroying it cancels
// a pending correction; the window keeps whatever size it has. GUI thread.
class WindowAspectLock : public QObject {
public:
    static constexpr double kDefaultAspect = 6.0 / 13.0;
    static constexpr double kTolerance = 0.03;
    static constexpr std::chrono::milliseconds kCorrectionDelay { 300 };
    static constexpr std::chrono::milliseconds kLiveResizeQuiet { 400 };
    static constexpr std::chrono::milliseconds kOwnResizeWindow { 500 };
    static constexpr std::chrono::milliseconds kReleasePoll { 40 };
    // Room the lock leaves between a window and the edges of the screen's available area.
    static constexpr QSize kScreenMargin { 40, 60 };

    // The aspect enforced for a requested one: limited to [0.2, 5.0]; 6/13 for zero, a
    // negative number, infinity or not a number.
    static double clampAspect(double requested);

    // The window frame that gives the content (inside `frame`, with the frame's own border
    // around it) the aspect `aspect`, keeping the content's width and the frame's top-left
    // corner, at least 150 × 150 and within `availableArea` less 40 × 60; nothing when the
    // window must stay as it is (a content 80 or less wide, or a target height below 80).
    // Not rounded.
    static std::optional<QRectF> resizedFrame(const QRectF& frame, const QSizeF& content, double aspect,
        const std::optional<QRectF>& availableArea);

    // `host` is the view the lock sits behind; its window is the one reshaped.
    explicit WindowAspectLock(QWidget* host);
    ~WindowAspectLock() override;

    // Each update of the connected view: the requested aspect (width / height).
    void setAspect(double aspect);

    bool isCorrectionPending() const { return pendingResize_.isPending(); }
    bool isInLiveResize() const { return inLiveResize_; }
    // Resizes the lock has made so far.
    int resizeCount() const { return resizeCount_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Schedules a correction when the window is off the aspect.
    void apply();
    // Resizes `window` to the aspect now, by resizedFrame().
    void resizeWindow(QWidget* window, double aspect);
    void windowResized(QSize size);
    void liveResizeEnded();
    // Follows the host into its (new) window.
    void watchWindow();
    bool leftAlone(const QWidget* window) const;

    QPointer<QWidget> host_;
    QPointer<QWidget> window_; // the window watched now
    double clampedAspect_ = kDefaultAspect;
    DelayedTask pendingResize_;
    DelayedTask liveResizeQuiet_;
    DelayedTask afterRestore_;
    QTimer releaseWatch_; // asks for the pointer's buttons while an edge is dragged
    bool inLiveResize_ = false;
    std::optional<QSize> requestedSize_; // the lock's last own request
    std::chrono::steady_clock::time_point requestedAt_;
    std::chrono::steady_clock::time_point restoredAt_; // left maximised or full screen
    int resizeCount_ = 0;
};
