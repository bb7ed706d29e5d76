#pragma once
// Plays the window manager's part on a real X server: the message it sends
// when the user clicks a window's close box. A test that includes this links
// xcb (tests/CMakeLists.txt).

#include <QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace sd::test {

inline xcb_atom_t XcbAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// WM_DELETE_WINDOW to the window; flush the connection to send it.
inline void SendCloseBox(xcb_connection_t* c, WId window)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = XcbAtom(c, "WM_PROTOCOLS");
    event.data.data32[0] = XcbAtom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(
        c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
}

} // namespace sd::test
