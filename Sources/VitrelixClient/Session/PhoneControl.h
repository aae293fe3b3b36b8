#pragma once

#include "Session/TouchPhase.h"

#include <cstdint>

// A point on the phone's screen in whole phone units, already limited to the screen.
struct PhonePixel {
    int x = 0;
    int y = 0;
};

// What the input translation sends to the phone, whichever route carries it: the native
// protocol's control messages or RFB pointer and key events. Sends never fail; with nothing
// to send on they are dropped. GUI thread.
class PhoneControl {
public:
    virtual ~PhoneControl() = default;

    virtual void touch(TouchPhase phase, PhonePixel at) = 0;
    // Whole wheel steps on each axis (positive: down or right).
    virtual void wheel(int stepsX, int stepsY, PhonePixel at) = 0;
    virtual void key(std::uint32_t keysym, bool down) = 0;
    // Whether a touchpad drag waits for some distance before it touches the screen: the
    // native server takes a touch down as a tap, so a short scroll must not become one.
    virtual bool dragStartsAfterThreshold() const = 0;
};
