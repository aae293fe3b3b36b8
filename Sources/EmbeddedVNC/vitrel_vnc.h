/*
 * The embedded VNC client: one client thread per connection on libvncclient, behind plain
 * C functions. The owner holds a connection only as an opaque handle.
 *
 * Reports come on the client thread: on_state with state 1 (no message) once the RFB
 * handshake succeeded, or state 0 with a message when the connection failed or ended by
 * itself (never after vitrel_vnc_disconnect); on_frame after finished framebuffer updates,
 * at most one per 16,666 microseconds, with pixels valid only during the call (rows of
 * width pixels of 32 bits in the machine's byte order, 0xXXRRGGBB: blue, green, red and an
 * ignored byte on a little-endian machine; the format a display draws without converting).
 * Messages are valid only during the call. on_cut_text (may be null) gets the text the
 * server puts on its clipboard, in Latin-1 as the protocol carries it, at most
 * VITREL_VNC_MAX_CUT_TEXT bytes (the rest is dropped), valid only during the call.
 */
#ifndef VITREL_VNC_H
#define VITREL_VNC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vitrel_vnc_client vitrel_vnc_client;

typedef void (*vitrel_vnc_frame_callback)(
    void* context, const uint8_t* pixels, int32_t width, int32_t height);
typedef void (*vitrel_vnc_state_callback)(void* context, int32_t state, const char* message);
typedef void (*vitrel_vnc_cut_text_callback)(void* context, const char* text, int32_t length);

/* The most clipboard text that crosses the bridge in either direction, in bytes. */
#define VITREL_VNC_MAX_CUT_TEXT (256 * 1024)

/* Starts connecting on a new client thread and returns at once. Host and password are
 * copied. Null when the connection cannot be set up; no callback follows then. */
vitrel_vnc_client* vitrel_vnc_connect(const char* host, int32_t port, const char* password, void* context,
    vitrel_vnc_frame_callback on_frame, vitrel_vnc_state_callback on_state,
    vitrel_vnc_cut_text_callback on_cut_text);

/* Ends the connection and lets go of the handle; no callback runs once it returns (one
 * running is waited for). Waits up to 0.9 s for the client thread and joins it; a thread
 * still inside the library then (a name lookup, a handshake read) is detached and ends on
 * its own, touching only the handle, which it co-owns and frees if it lets go last.
 * Null: nothing. Must be called exactly once per non-null handle. */
void vitrel_vnc_disconnect(vitrel_vnc_client* client);

/* One RFB pointer event (mask bits: 1 left button, 8/16 wheel up/down, 32/64 horizontal
 * wheel), in framebuffer pixels. Dropped unless the connection is up. */
void vitrel_vnc_pointer(vitrel_vnc_client* client, int32_t x, int32_t y, int32_t button_mask);

/* One RFB key event with an X11 key symbol; down nonzero = press. Dropped unless up. */
void vitrel_vnc_key(vitrel_vnc_client* client, uint32_t keysym, int32_t down);

/* Puts Latin-1 text on the server's clipboard (RFB client cut text); at most
 * VITREL_VNC_MAX_CUT_TEXT bytes go out. A newer text replaces one still waiting. Dropped
 * unless the connection is up. */
void vitrel_vnc_cut_text(vitrel_vnc_client* client, const char* text, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
