// A client connection of the test's own on raw XCB, for what the desktop's
// Xlib connection cannot do: ask whether the display answers at all without
// waiting for ever (where another client keeps the server grabbed, it does
// not), and make a window again under an id it had and freed.
#pragma once

#include "wait.hpp"

#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace harness {

class RawClient {
public:
    explicit RawClient(const std::string& display);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // A check window, as a window manager makes it: a child of the root
    // whose record (_NET_SUPPORTING_WM_CHECK) names itself. `id`: one of this
    // connection's that was freed, made again under it; 0: a fresh one.
    std::uint32_t makeCheckWindow(std::uint32_t id = 0);
    void destroyWindow(std::uint32_t window);
    // The root's record names `window`.
    void setRootRecord(std::uint32_t window);

    // Whether the server answers a request of this connection in time.
    bool answers(Duration timeout = 10s);

private:
    // Each change ends with a round trip; a server that does not answer in
    // time fails the test there, instead of blocking it.
    void settle(const char* what);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0, checkAtom_ = 0;
};

} // namespace harness
