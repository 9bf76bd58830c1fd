// The X server and the desktop: the only part of the harness on Xlib.
#include "harness.hpp"
#include "internal.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace harness {

using internal::fail;
using internal::readFile;

// Blocks until Xvfb has reported its display number, and throws if that takes over 20 seconds or
// Xvfb ends first. The wrapper's words come first, so with a non-empty wrapper its first word is
// the program that execve runs and it must be a path.
XServer::XServer(const std::vector<std::string>& wrapper, const std::string& screen)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe");
    fcntl(fds[1], F_SETFD, 0); // the write end goes to Xvfb
    // Xvfb writes the display number it picked to -displayfd, then a newline.
    Spawn xvfb;
    xvfb.argv = wrapper;
    xvfb.argv.insert(xvfb.argv.end(),
        { "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
            "-nolisten", "tcp", "-noreset" });
    xvfb.env = { "PATH=/usr/bin:/bin" };
    xvfb.outPath = dir_.path() + "/xvfb.out";
    xvfb.errPath = dir_.path() + "/xvfb.err";
    xvfb.keepFd = fds[1];
    process_ = Child(xvfb);
    // The parent's copy of the write end has to go: while it stays open, read would not see end of
    // file when Xvfb dies, and the loop would run to its deadline.
    close(fds[1]);
    std::string number;
    pollfd ready { .fd = fds[0], .events = POLLIN, .revents = 0 };
    const auto deadline = Clock::now() + 20s;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the loop condition check the deadline again.
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not start: " + readFile(dir_.path() + "/xvfb.err"));
    // Text of "99\n" becomes the display name ":99".
    display_ = ":" + number.substr(0, number.find('\n'));
}

// ---- the desktop -----------------------------------------------------------

namespace {
    // A window may go away between two requests; the next request says so.
    int ignoreXErrors(Display*, XErrorEvent*)
    {
        return 0;
    }
} // namespace

Desktop::Desktop(const XServer& server)
{
    // Xlib's default handler ends the process on a protocol error. The replacement holds for the
    // whole process, not just this connection.
    XSetErrorHandler(ignoreXErrors);
    display_ = XOpenDisplay(server.display().c_str());
    if (!display_)
        throw std::runtime_error("cannot connect to " + server.display());
    int event, error, major, minor;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XTEST");
}

Desktop::~Desktop()
{
    XCloseDisplay(display_);
}

// Gives an empty string both for a window without a name and for one that is gone.
std::string Desktop::title(XWindow window)
{
    char* name = nullptr;
    if (!XFetchName(display_, window, &name) || !name)
        return {};
    std::string title = name;
    XFree(name);
    return title;
}

// Two hints can rule resizing out: equal minimum and maximum sizes, or Motif functions that lack
// resize or maximize. A window with neither hint counts as resizable.
bool Desktop::resizable(XWindow window)
{
    XSizeHints hints {};
    long supplied = 0;
    if (XGetWMNormalHints(display_, window, &hints, &supplied) && (hints.flags & PMinSize)
        && (hints.flags & PMaxSize) && hints.min_width == hints.max_width
        && hints.min_height == hints.max_height)
        return false;
    // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
    const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, motif, 0, 5, False, AnyPropertyType, &type, &format,
            &count, &after, &data)
            != Success
        || !data)
        return true;
    // Xlib hands out format 32 properties as an array of long, even where long has 64 bits.
    const auto* fields = reinterpret_cast<const unsigned long*>(data);
    constexpr unsigned long kFunctions = 1, kAll = 1, kResize = 2, kMaximize = 16;
    // Both bits must be present: functions 2 gives 2 & 18 = 2, so the window is limited, while 62
    // gives 18 and is not. The count check guards the reads of the first two fields.
    const bool limited = count >= 2 && (fields[0] & kFunctions) && !(fields[1] & kAll)
        && (fields[1] & (kResize | kMaximize)) != (kResize | kMaximize);
    XFree(data);
    return !limited;
}

// Scans the direct children of the root until a viewable one has exactly this title; a window put
// inside a window manager's frame is not found. At least one scan happens even with a zero
// timeout, and 0 means nothing was found.
XWindow Desktop::findWindow(const std::string& title, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    do {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        XWindow found = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, children[i], &attributes)
                    && attributes.map_state == IsViewable && this->title(children[i]) == title)
                    found = children[i];
            }
            XFree(children);
        }
        if (found)
            return found;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return 0;
}

std::pair<int, int> Desktop::size(XWindow window)
{
    // Zeroed first, so that a failed query reads as 0 x 0, which capture turns into an empty
    // image.
    XWindowAttributes attributes {};
    XGetWindowAttributes(display_, window, &attributes);
    return { attributes.width, attributes.height };
}

// Takes X keysym names such as "Escape" or "space". Shift is not part of the result: "A" and "a"
// give the same key.
unsigned Desktop::keycode(const std::string& key)
{
    const KeySym sym = XStringToKeysym(key.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (!code)
        throw std::runtime_error("no key for " + key);
    return code;
}

// Leaves the key down until release is called. XSync returns once the server has handled the
// event, not once the program has reacted to it.
void Desktop::press(const std::string& key)
{
    XTestFakeKeyEvent(display_, keycode(key), True, CurrentTime);
    XSync(display_, False);
}

void Desktop::release(const std::string& key)
{
    XTestFakeKeyEvent(display_, keycode(key), False, CurrentTime);
    XSync(display_, False);
}

void Desktop::tap(const std::string& key)
{
    // A release and a press with the same server time look like auto-repeat
    // to SFML, which then drops the release: keep the taps apart.
    std::this_thread::sleep_for(5ms);
    press(key);
    std::this_thread::sleep_for(5ms);
    release(key);
    std::this_thread::sleep_for(5ms);
}

void Desktop::setAutoRepeat(bool on)
{
    XKeyboardControl control {};
    // Without a key in the mask, the mode applies to the whole keyboard and outlasts this call.
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(display_, KBAutoRepeatMode, &control);
    XSync(display_, False);
}

// Sends the message a window manager sends for its close button, so the program decides how to
// react.
void Desktop::requestClose(XWindow window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the event to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

void Desktop::resize(XWindow window, int width, int height)
{
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
}

// Returns an empty image when the window is gone or cannot be read, for example because it is not
// viewable. Pixels are stored row by row from the top.
Image Desktop::capture(XWindow window)
{
    const auto [width, height] = size(window);
    Image image { .width = width, .height = height, .pixels = {} };
    if (width <= 0 || height <= 0)
        return { .width = 0, .height = 0, .pixels = {} };
    const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    XImage* pixels = XGetImage(display_, window, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!pixels)
        return { .width = 0, .height = 0, .pixels = {} };
    image.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Expects 8 bits per channel with red highest: 0x102030 gives red 0x10, green 0x20 and
            // blue 0x30.
            const unsigned long p = XGetPixel(pixels, x, y);
            image.pixels.push_back({ static_cast<std::uint8_t>(p >> 16),
                static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p) });
        }
    XDestroyImage(pixels);
    return image;
}

std::string Desktop::mismatchesOnceShown(
    XWindow window, const Expectation& expected, Duration timeout)
{
    // With limit 0 a mismatch still yields the "... and N more" line, so an empty text really
    // means a match. The picture that comes back is compared once more to produce the detailed
    // report.
    return mismatches(
        captureWhen(
            window, [&](const Image& i) { return mismatches(i, expected, 0).empty(); }, timeout),
        expected);
}

} // namespace harness
