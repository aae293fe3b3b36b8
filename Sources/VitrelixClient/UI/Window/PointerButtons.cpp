/*
 * Asks the X server for the pointer's state on the first screen's root window, and reports whether
 * button 1, 2 or 3 is down. It gives nothing without XCB support or without an X11 connection.
 */
#include "UI/Window/PointerButtons.h"

#include <QGuiApplication>

#if defined(VITRELIX_HAVE_XCB)
#include <cstdlib>
#include <xcb/xcb.h>
#endif

std::optional<bool> PointerButtons::anyHeld()
{
#if defined(VITRELIX_HAVE_XCB)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return std::nullopt;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) {
        return std::nullopt;
    }
    xcb_query_pointer_reply_t* reply
        = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    if (!reply) {
        return std::nullopt;
    }
    // Buttons beyond the third do not count.
    constexpr std::uint16_t kButtons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
    const bool held = (reply->mask & kButtons) != 0;
    // XCB allocates the reply, and the caller must free it.
    std::free(reply);
    return held;
#else
    return std::nullopt;
#endif
}
