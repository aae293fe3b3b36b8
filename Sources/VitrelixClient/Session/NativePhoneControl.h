#pragma once

#include "Session/PhoneControl.h"

class NativeConnection;

// Input as the native protocol's JSON control messages on one native connection: touches,
// vertical wheel steps (the protocol has no horizontal ones) and keys. GUI thread; lives no
// longer than the connection it sends on.
class NativePhoneControl : public PhoneControl {
public:
    explicit NativePhoneControl(NativeConnection& connection);

    void touch(TouchPhase phase, PhonePixel at) override;
    void wheel(int stepsX, int stepsY, PhonePixel at) override;
    void key(std::uint32_t keysym, bool down) override;
    bool dragStartsAfterThreshold() const override { return true; }

private:
    NativeConnection& connection_;
};
