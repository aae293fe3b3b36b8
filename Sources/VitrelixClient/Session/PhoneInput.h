#pragma once

#include "Platform/DelayedTask.h"
#include "Session/PhoneControl.h"
#include "Session/TouchPhase.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <chrono>
#include <cstdint>
#include <functional>

// Turns what the user does into what the phone receives, on whichever route is live (the
// PhoneControl the session hands out): touches limited to the screen, wheel steps out of
// fractional deltas, a touchpad's scrolling as a finger drag that lifts by itself, keys
// (media mode rewrites a few), and the control panel's gestures.
//
// Thread: GUI thread only, state and timers alike. Timed steps of a gesture (the back tap's
// release, a seek swipe's moves) are guarded by this object: they die with it.
class PhoneInput : public QObject {
public:
    // The control of the live route, or null when no route is live (then input is dropped).
    using ControlSource = std::function<PhoneControl*()>;

    explicit PhoneInput(ControlSource control, QObject* parent = nullptr);

    // The phone's screen in phone units; points are limited to it.
    void setScreenSize(QSizeF size) { screen_ = size; }
    void setScrollReversed(bool reversed);
    void setMediaMode(bool on) { mediaMode_ = on; }

    void sendTouch(TouchPhase phase, QPointF point);
    // Mouse wheel, in lines (already scaled): whole steps go out, at most 3 per event and
    // axis, the rest is kept for the next event.
    void sendScroll(double deltaX, double deltaY, QPointF point);
    // Precise scrolling becomes a finger drag: down on the first event (native route: once
    // 12 units were scrolled), moved by 2.5 × the delta, lifted at the end of the gesture or
    // after 0.07 s without events.
    void sendTrackpadScroll(double deltaX, double deltaY, QPointF point, bool ended);
    void finishTrackpadDrag();
    void sendKey(std::uint32_t keysym, bool down);
    void sendKeyPress(std::uint32_t keysym);
    // A tap near the top-left corner (back), a horizontal swipe (seek).
    void sendBackGesture();
    void sendSeekGesture(bool forward);

    // Forgets the wheel remainders and a touchpad drag under way without lifting it (the
    // route it was on is gone).
    void reset();

    static constexpr std::uint32_t kPlayPauseKey = 0xFFD1; // F20

    // What the state machine holds between events, for tests.
    struct State {
        double scrollX = 0;
        double scrollY = 0;
        bool dragActive = false;
        QPointF dragPoint;
        double dragAccumX = 0;
        double dragAccumY = 0;
        bool liftPending = false;
    };
    State state() const;

private:
    // A straight-line drag: began at once, `steps` moves one interval apart, ended one
    // interval after the last move. Nothing cancels the timed steps but this object's end.
    void sendDrag(QPointF from, QPointF to, int steps, std::chrono::milliseconds frameInterval);

    ControlSource control_;
    QSizeF screen_ { 1179, 2556 };
    bool scrollReversed_ = true;
    bool mediaMode_ = false;
    double scrollAccumulatorX_ = 0;
    double scrollAccumulatorY_ = 0;
    bool trackpadDragActive_ = false;
    QPointF trackpadPoint_ { 0, 0 };
    double trackpadAccumX_ = 0;
    double trackpadAccumY_ = 0;
    DelayedTask trackpadEndWork_; // pending end of a trackpad gesture
};
