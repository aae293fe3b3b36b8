#pragma once

#include <optional>

// Whether a pointer button is held down now, asked of the window system rather than taken
// from the events this program has seen: while the window manager moves or resizes a window
// it holds the pointer, and the release never reaches the program. GUI thread.
class PointerButtons {
public:
    // Nothing where the window system cannot say (anything but X11).
    static std::optional<bool> anyHeld();
};
