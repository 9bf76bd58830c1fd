// The Xlib requests that more than one of the harness's files make.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <vector>

namespace harness::xlib {

// A window's parent: the root window, or a window manager's frame; 0 if the
// window is gone.
inline Window parentOf(Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return parent;
}

// Sends `to` the client message `type` about `window`, with up to five longs
// of data, to the clients that select `mask` there, and waits until the
// server has it.
inline void sendClientMessage(Display* display, Window to, long mask, Window window,
    const char* type, const std::vector<long>& data)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent(display, to, False, mask, &event);
    XSync(display, False);
}

} // namespace harness::xlib
