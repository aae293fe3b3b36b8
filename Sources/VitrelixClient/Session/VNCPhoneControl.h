#pragma once

#include "Session/PhoneControl.h"

class EmbeddedVNCConnection;

// Input as RFB events on one embedded VNC connection: the finger is button 1, wheel steps
// are clicks of buttons 4/5 (vertical) and 6/7 (horizontal), keys go as they are. Nothing is
// sent once the connection is closed. GUI thread; lives no longer than the connection.
class VNCPhoneControl : public PhoneControl {
public:
    explicit VNCPhoneControl(EmbeddedVNCConnection& connection);

    void touch(TouchPhase phase, PhonePixel at) override;
    void wheel(int stepsX, int stepsY, PhonePixel at) override;
    void key(std::uint32_t keysym, bool down) override;
    bool dragStartsAfterThreshold() const override { return false; }

private:
    void pointer(PhonePixel at, int buttonMask);

    EmbeddedVNCConnection& connection_;
};
