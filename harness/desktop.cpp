// The desktop and its user: the harness's X client.
#include "desktop.hpp"
#include "internal.hpp"
#include "xlib.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace harness {

using xlib::parentOf;
using xlib::sendClientMessage;

namespace {
    // A window may go away between two requests; the next request says so.
    int ignoreXErrors(Display*, XErrorEvent*)
    {
        // Xlib's own handler would end the process. With this one the failed call returns its
        // failure, which the methods below check or meet with zeroed results.
        return 0;
    }
} // namespace

// The error handler holds for the whole process, not just this connection. XAUTHORITY has to be
// set before XOpenDisplay, which reads the cookie as it connects.
Desktop::Desktop(const XServer& server)
    : kind_(server.kind())
    , displayName_(server.display())
{
    XSetErrorHandler(ignoreXErrors);
    // A server with access control lets in who has its cookie: this process.
    if (!server.authority().empty())
        setenv("XAUTHORITY", server.authority().c_str(), 1);
    display_ = XOpenDisplay(server.display().c_str());
    if (!display_)
        throw std::runtime_error("cannot connect to " + server.display());
    int event, error, major, minor;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XTEST");
}

Desktop::~Desktop()
{
    if (coverDisplay_)
        XCloseDisplay(coverDisplay_);
    XCloseDisplay(display_);
}

namespace {
    std::string nameOfWindow(Display* display, Window window)
    {
        char* name = nullptr;
        if (!XFetchName(display, window, &name) || !name)
            return {};
        std::string title = name;
        XFree(name);
        return title;
    }

    // The viewable window titled `title` among the children of `parent`
    // and theirs, down to a window manager's frames; 0 if none.
    Window findTitled(Display* display, Window parent, const std::string& title, int depth)
    {
        // Depth counts levels: 1 looks at the children only, 3 also at their children and the
        // children of those. A window is compared before its own children are searched, and the
        // first match ends the search.
        Window root = 0, grandparent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display, parent, &root, &grandparent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            // Skipping a window skips what is inside it too. Nothing is lost, as a window is
            // viewable only if all its ancestors are mapped.
            if (!XGetWindowAttributes(display, children[i], &attributes)
                || attributes.map_state != IsViewable)
                continue;
            if (nameOfWindow(display, children[i]) == title)
                found = children[i];
            else if (depth > 1)
                found = findTitled(display, children[i], title, depth - 1);
        }
        if (children)
            XFree(children);
        return found;
    }
} // namespace

std::string Desktop::title(XWindow window)
{
    return nameOfWindow(display_, window);
}

std::ostream& operator<<(std::ostream& out, const Desktop::Style& style)
{
    return out << "{ title bar: " << (style.titleBar ? "yes" : "no")
               << ", resizable: " << (style.resizable ? "yes" : "no")
               << ", close button: " << (style.closeButton ? "yes" : "no") << " }";
}

// Pieces together what a window manager would offer from three properties of the window: its size
// hints, its protocols and its Motif hints.
Desktop::Style Desktop::style(XWindow window)
{
    XSizeHints hints {};
    long supplied = 0;
    // A window counts as fixed only if it gives both limits and they are equal in width and
    // height; one limit alone still leaves room to resize.
    const bool fixedSize = XGetWMNormalHints(display_, window, &hints, &supplied)
        && (hints.flags & PMinSize) && (hints.flags & PMaxSize)
        && hints.min_width == hints.max_width && hints.min_height == hints.max_height;

    Atom* protocols = nullptr;
    int protocolCount = 0;
    bool deleteWindow = false;
    if (XGetWMProtocols(display_, window, &protocols, &protocolCount)) {
        const Atom wanted = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        deleteWindow
            = std::find(protocols, protocols + protocolCount, wanted) != protocols + protocolCount;
        XFree(protocols);
    }

    // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
    // Without it, or without a field's flag, a window manager allows all.
    constexpr unsigned long kFunctionsSet = 1, kDecorationsSet = 2, kAll = 1;
    constexpr unsigned long kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16,
                            kFuncClose = 32;
    constexpr unsigned long kDecorBorder = 2, kDecorResizeH = 4, kDecorTitle = 8, kDecorMenu = 16,
                            kDecorMinimize = 32, kDecorMaximize = 64;
    // Starting from "all" makes a missing property, or a field whose flag is not set, allow
    // everything.
    unsigned long functions = kAll, decorations = kAll;
    const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, motif, 0, 5, False, AnyPropertyType, &type, &format,
            &count, &after, &data)
            == Success
        && data) {
        // Xlib hands over format 32 items as longs, whatever their width on the wire. The counts
        // below keep a short property from being read past its end.
        const auto* fields = reinterpret_cast<const unsigned long*>(data);
        if (count >= 2 && (fields[0] & kFunctionsSet))
            functions = fields[1];
        if (count >= 3 && (fields[0] & kDecorationsSet))
            decorations = fields[2];
        XFree(data);
    }
    // Motif's "all" bit turns the meaning of the others round: all but those.
    const auto allows = [](unsigned long field, unsigned long bits) {
        // Without the "all" bit every bit asked for must be set: 12 allows 4 | 8, and 4 does not.
        // With it none may be: 1 allows 4 | 8, and 5, all but 4, does not.
        return (field & kAll) ? (field & bits) == 0 : (field & bits) == bits;
    };
    // Each answer needs all its bits in both fields. Without "all" bits, a title bar takes
    // decorations 2 + 8 + 16 + 32 = 58 and functions 4 + 8 = 12; resizing takes decorations 4 + 64
    // = 68 and functions 2 + 16 = 18.
    return {
        .titleBar = allows(decorations, kDecorTitle | kDecorBorder | kDecorMenu | kDecorMinimize)
            && allows(functions, kFuncMove | kFuncMinimize),
        .resizable = !fixedSize && allows(decorations, kDecorResizeH | kDecorMaximize)
            && allows(functions, kFuncResize | kFuncMaximize),
        .closeButton = deleteWindow && allows(functions, kFuncClose),
    };
}

// Polls until a viewable window has the title and returns 0 if none shows up in time. On Xwayland
// a second wait with a timeout of its own follows, so the call can take up to twice as long.
XWindow Desktop::findWindow(const std::string& title, Duration timeout)
{
    XWindow found = 0;
    eventually(
        [&] { return (found = findTitled(display_, DefaultRootWindow(display_), title, 3)) != 0; },
        timeout);
    // sendKeycode moves the pointer onto this window on Xwayland, so the window found last is the
    // one that gets the keys.
    if (found)
        pointerTarget_ = found;
    // On Xwayland keys go to the window under the pointer, and weston frames
    // a new window in the screen's corner, then moves the frame to its place
    // a little later, while the window already shows: a key aimed at the
    // window before that move lands on the root. Wait for it.
    if (found && kind_ == ServerKind::Xwayland)
        eventually(
            [&] {
                // The frame is the window's parent once that is no longer the root, and (0, 0) is
                // the corner it starts in. If it never moves, the window is returned all the same.
                const Window frame = parentOf(display_, found);
                return frame && frame != DefaultRootWindow(display_)
                    && position(frame) != std::make_pair(0, 0);
            },
            timeout);
    return found;
}

// A window manager that frames a window makes it the child of its frame, so a parent other than
// the root means framed.
bool Desktop::framed(XWindow window)
{
    const Window parent = parentOf(display_, window);
    return parent && parent != DefaultRootWindow(display_);
}

namespace {
    // The window that a WINDOW property of the root names; 0 if none.
    Window rootProperty(Display* display, const char* name)
    {
        const Atom property = XInternAtom(display, name, False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window window = 0;
        // Asks for one 32-bit unit of type WINDOW. Another type gives no items, so 0. Of two
        // windows the first is returned, while a format 8 record gives 4 items in that unit and is
        // refused by the count.
        if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False,
                XA_WINDOW, &type, &format, &count, &after, &data)
                == Success
            && data && count == 1)
            window = *reinterpret_cast<const Window*>(data);
        // Xlib may allocate data even for an empty property, so it is freed whether or not a
        // window was read.
        if (data)
            XFree(data);
        return window;
    }
} // namespace

XWindow Desktop::activeWindow()
{
    return rootProperty(display_, "_NET_ACTIVE_WINDOW");
}

std::pair<int, int> Desktop::size(XWindow window)
{
    // Zeroed first, so that a window already gone measures 0 by 0; capture relies on this.
    XWindowAttributes attributes {};
    XGetWindowAttributes(display_, window, &attributes);
    return { attributes.width, attributes.height };
}

// Gives the window's own top left corner on the root, not its frame's. A failed request leaves (0,
// 0).
std::pair<int, int> Desktop::position(XWindow window)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return { x, y };
}

// Searches the server's whole keyboard map for the symbol. A name Xlib does not know and a symbol
// no key has both end in the exception, before any key is sent.
unsigned Desktop::keycode(const std::string& key)
{
    // Read afresh each time: Xlib's own table would not see a new layout.
    const KeySym sym = XStringToKeysym(key.c_str());
    int low = 0, high = 0, perCode = 0;
    XDisplayKeycodes(display_, &low, &high);
    // The map holds perCode symbols for each keycode, one after the other. With low 8 and perCode
    // 7, column 1 of keycode 38 is at (38 - 8) * 7 + 1 = 211.
    KeySym* map
        = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &perCode);
    unsigned found = 0;
    // As XKeysymToKeycode: the unshifted symbols first, then the others.
    for (int column = 0; map && sym != NoSymbol && column < perCode && !found; ++column)
        for (int code = low; code <= high && !found; ++code)
            if (map[(code - low) * perCode + column] == sym)
                found = static_cast<unsigned>(code);
    if (map)
        XFree(map);
    if (!found)
        throw std::runtime_error("no key for " + key);
    return found;
}

std::string Desktop::keysymAt(unsigned keycode, unsigned group)
{
    // The server's map, not Xlib's copy of it, which a new layout leaves stale.
    XkbDescPtr keyboard = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    // The range checks come first because the macros index the map's arrays by keycode. Level 0 is
    // the symbol without Shift, and a group the key lacks gives no symbol.
    const KeySym sym = keyboard && keycode >= keyboard->min_key_code
            && keycode <= keyboard->max_key_code && group < XkbKeyNumGroups(keyboard, keycode)
        ? XkbKeySymEntry(keyboard, keycode, 0, group)
        : NoSymbol;
    if (keyboard)
        XkbFreeKeyboard(keyboard, 0, True);
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    if (!name)
        throw std::runtime_error("no keysym at keycode " + std::to_string(keycode));
    return name;
}

std::vector<std::string> Desktop::keysymsAt(unsigned keycode)
{
    XkbDescPtr keyboard = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    std::vector<std::string> symbols;
    if (keyboard && keycode >= keyboard->min_key_code && keycode <= keyboard->max_key_code) {
        const int groups = std::min(XkbKeyNumGroups(keyboard, keycode), 2);
        for (int group = 0; group < groups; ++group)
            for (int level = 0; level < 2; ++level) {
                const KeySym sym = level < XkbKeyGroupWidth(keyboard, keycode, group)
                    ? XkbKeySymEntry(keyboard, keycode, level, group)
                    : NoSymbol;
                const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
                symbols.emplace_back(name ? name : "");
            }
    }
    if (keyboard)
        XkbFreeKeyboard(keyboard, 0, True);
    return symbols;
}

unsigned Desktop::keycodeTyping(const std::string& keysym, unsigned group)
{
    const KeySym wanted = XStringToKeysym(keysym.c_str());
    XkbDescPtr keyboard = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    unsigned found = 0;
    for (int code = keyboard ? keyboard->min_key_code : 1;
         keyboard && wanted != NoSymbol && code <= keyboard->max_key_code && !found; ++code)
        if (static_cast<int>(group) < XkbKeyNumGroups(keyboard, code)
            && XkbKeySymEntry(keyboard, code, 0, static_cast<int>(group)) == wanted)
            found = static_cast<unsigned>(code);
    if (keyboard)
        XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

// The strings are passed on as setxkbmap's own arguments. The display is named outright, since
// DISPLAY in this process may name another server or none.
void Desktop::setLayout(const std::vector<std::string>& layout)
{
    std::vector<std::string> command = { "/usr/bin/setxkbmap", "-display", displayName_ };
    command.insert(command.end(), layout.begin(), layout.end());
    const CommandResult result = runCommand(command, 30s);
    if (!result.status.success())
        throw std::runtime_error("setxkbmap failed: " + result.err);
    XSync(display_, False);
}

// The mask holds the pointer's pressed buttons as well as the modifiers, so test single bits
// rather than compare the whole.
unsigned Desktop::modifiers()
{
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(
        display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return mask;
}

void Desktop::lockGroup(unsigned group)
{
    if (!XkbLockGroup(display_, XkbUseCoreKbd, group))
        throw std::runtime_error("XkbLockGroup failed");
    XSync(display_, False);
    // Locking a group brings no answer from the server, so the state is read back. It is the
    // effective group that is compared: one the layout does not have, or another shift of group
    // still in force, makes this throw.
    XkbStateRec state {};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success || state.group != group)
        throw std::runtime_error("the keyboard's group is not " + std::to_string(group));
}

void Desktop::sendKey(const std::string& key, bool pressed)
{
    sendKeycode(keycode(key), pressed);
}

void Desktop::sendKeycode(unsigned code, bool pressed)
{
    // On Xwayland, the pointer onto the window keys are meant for, with XTEST
    // motion: XWarpPointer would bring Xwayland down.
    if (kind_ == ServerKind::Xwayland && pointerTarget_) {
        // The middle of the window, in the root's coordinates: for an 800 by 600 window at (100,
        // 50) that is (500, 350). The motion is queued ahead of the key, so the server handles it
        // first.
        const auto [width, height] = size(pointerTarget_);
        int x = 0, y = 0;
        Window child = 0;
        if (XTranslateCoordinates(display_, pointerTarget_, DefaultRootWindow(display_), width / 2,
                height / 2, &x, &y, &child))
            XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    }
    XTestFakeKeyEvent(display_, code, pressed ? True : False, CurrentTime);
    // Waits until the server has handled the key, which the pauses in tap and tapKeycode count on.
    XSync(display_, False);
}

void Desktop::press(const std::string& key)
{
    sendKey(key, true);
}

void Desktop::release(const std::string& key)
{
    sendKey(key, false);
}

void Desktop::tap(const std::string& key)
{
    // A release and a press of one key less than 2 ms apart in server time
    // look like auto-repeat to SFML, which then drops the release. The server
    // stamps a key before sendKey's round trip returns, so 3 ms between a
    // release and the next press keep the taps apart.
    std::this_thread::sleep_for(3ms);
    press(key);
    release(key);
    // The first pause parts this tap from a release sent before it, this one from a bare press
    // that may follow.
    std::this_thread::sleep_for(3ms);
}

// Sends the key by its place on the keyboard with no look at the layout, so it works whatever
// symbol the key has.
void Desktop::tapKeycode(unsigned code)
{
    std::this_thread::sleep_for(3ms); // as in tap
    sendKeycode(code, true);
    sendKeycode(code, false);
    std::this_thread::sleep_for(3ms);
}

void Desktop::setAutoRepeat(bool on)
{
    XKeyboardControl control {};
    // With no key named in the mask, the mode applies to the whole keyboard. It is the server's
    // setting, so it holds for every client and outlasts this connection.
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(display_, KBAutoRepeatMode, &control);
    XSync(display_, False);
}

// Requests to a window manager go to the root with these two masks, which it selects there; the
// message itself names the window concerned.
void Desktop::sendToRoot(XWindow window, const char* message, const std::vector<long>& data)
{
    sendClientMessage(display_, DefaultRootWindow(display_),
        SubstructureRedirectMask | SubstructureNotifyMask, window, message, data);
}

XWindow Desktop::setWindowManagerCheck(CheckWindow shape)
{
    const Window root = DefaultRootWindow(display_);
    // Relies on the order of CheckWindow: the shapes from NoProperty on are malformed records,
    // those before it are built here. A new shape must go on its proper side.
    if (shape >= CheckWindow::NoProperty)
        return setMalformedCheck(shape);
    Window parent = root;
    // The next screen, wrapping round: with two screens 0 gives 1, with one it gives 0 again, so
    // this shape needs a server with two.
    if (shape == CheckWindow::OnAnotherScreen)
        parent = RootWindow(display_, (DefaultScreen(display_) + 1) % ScreenCount(display_));
    if (shape == CheckWindow::UnderAVirtualRoot) {
        // A desktop-sized window that says it is the root, as swm and tvtwm make.
        parent = XCreateSimpleWindow(display_, root, 0, 0, 1280, 1024, 0, 0, 0);
        XChangeProperty(display_, parent, XInternAtom(display_, "__SWM_VROOT", False), XA_WINDOW,
            32, PropModeReplace, reinterpret_cast<const unsigned char*>(&parent), 1);
        // Lowered before it is mapped, so that it does not cover the windows already there.
        XLowerWindow(display_, parent);
        XMapWindow(display_, parent);
    }
    // Never mapped, and placed off the screen besides, so it does not show in a capture or take
    // the pointer.
    const Window check = XCreateSimpleWindow(display_, parent, -100, -100, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    // The root names the check window and the check window names itself. A reader compares the two
    // to tell a live record from one left behind.
    for (const Window on : { check, root })
        XChangeProperty(display_, on, property, XA_WINDOW, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&check), 1);
    // Destroyed only after the root names it, which leaves a record pointing to a window that is
    // gone.
    if (shape == CheckWindow::Gone)
        XDestroyWindow(display_, check);
    XSync(display_, False);
    return check;
}

XWindow Desktop::windowManagerCheck()
{
    return rootProperty(display_, "_NET_SUPPORTING_WM_CHECK");
}

// Writes a record that breaks the convention in one given way and returns the first window it
// names, or 0 where it names none.
XWindow Desktop::setMalformedCheck(CheckWindow shape)
{
    const Window root = DefaultRootWindow(display_);
    const Atom property = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    // A sound check window that names itself, so whatever is wrong lies in the root's record
    // alone.
    const auto checkWindow = [&] {
        const Window check = XCreateSimpleWindow(display_, root, -100, -100, 1, 1, 0, 0, 0);
        XChangeProperty(display_, check, property, XA_WINDOW, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&check), 1);
        return check;
    };
    // An id that did belong to a window, unlike NeverMade's, which is only reserved.
    const auto goneWindow = [&] {
        const Window gone = checkWindow();
        XDestroyWindow(display_, gone);
        return gone;
    };
    // Xlib takes format 32 items as longs, and format 8 ones as bytes.
    const auto set = [&](Atom type, int format, const void* data, int items) {
        XChangeProperty(display_, root, property, type, format, PropModeReplace,
            static_cast<const unsigned char*>(data), items);
    };
    Window named = 0;
    switch (shape) {
    // Removes the record altogether, whereas Empty leaves one with its type and no items;
    // windowManagerRecord tells the two apart.
    case CheckWindow::NoProperty:
        XDeleteProperty(display_, root, property);
        break;
    case CheckWindow::Empty:
        set(XA_WINDOW, 32, &named, 0);
        break;
    case CheckWindow::OfTypeCardinal:
        named = goneWindow();
        set(XA_CARDINAL, 32, &named, 1);
        break;
    case CheckWindow::OfFormat8: {
        named = goneWindow();
        // A Window is a long, 8 bytes on 64-bit Linux, but an id takes 32 bits in the protocol.
        // Narrowed, it makes exactly 4 items of one byte.
        const auto id = static_cast<std::uint32_t>(named);
        set(XA_WINDOW, 8, &id, sizeof id); // in this machine's byte order, as a window is read
        break;
    }
    case CheckWindow::TwoTheFirstGone:
    case CheckWindow::TwoTheFirstLive: {
        const bool firstGone = shape == CheckWindow::TwoTheFirstGone;
        const Window gone = goneWindow(), live = checkWindow();
        // Both shapes hold one live and one gone window and differ only in the order, so they show
        // whether a reader stops at the first item.
        const Window two[] = { firstGone ? gone : live, firstGone ? live : gone };
        named = two[0];
        set(XA_WINDOW, 32, two, 2);
        break;
    }
    case CheckWindow::NeverMade:
        // Takes an id from this connection's range without making a window, so no window has it.
        named = XAllocID(display_);
        set(XA_WINDOW, 32, &named, 1);
        break;
    // The well-formed shapes are handled in setWindowManagerCheck and do not come here.
    default:
        throw std::logic_error("not a malformed record");
    }
    XSync(display_, False);
    return named;
}

// Reads the root's record raw, whatever its type and format, where windowManagerCheck accepts only
// a window. No property gives nothing; an empty one gives a record without items.
std::optional<Desktop::Property> Desktop::windowManagerRecord()
{
    const Atom property = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units: 64 of them are up to 256 bytes, so up to 64 windows or 256
    // items of format 8.
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 64, False,
            AnyPropertyType, &type, &format, &count, &after, &data)
            != Success
        || type == None) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    Property record { .type = type, .format = format, .items = {} };
    for (unsigned long i = 0; i < count; ++i) {
        // The width to step by is Xlib's, not the protocol's: bytes, shorts, and longs for format
        // 32. Read as 4-byte integers, a 64-bit long would fall into two items.
        if (format == 8)
            record.items.push_back(data[i]);
        else if (format == 16)
            record.items.push_back(reinterpret_cast<const unsigned short*>(data)[i]);
        else
            record.items.push_back(reinterpret_cast<const unsigned long*>(data)[i]);
    }
    XFree(data);
    return record;
}

std::ostream& operator<<(std::ostream& out, const Desktop::Property& property)
{
    out << "type " << property.type << ", format " << property.format << ", items {";
    // Back to decimal after each item, so the caller's stream is not left printing hexadecimal.
    for (const unsigned long item : property.items)
        out << " 0x" << std::hex << item << std::dec;
    return out << " }";
}

void Desktop::requestClose(XWindow window)
{
    // 2: the request comes from a pager, on the user's behalf.
    constexpr long kFromPager = 2;
    if (kind_ == ServerKind::Openbox) {
        sendToRoot(window, "_NET_CLOSE_WINDOW", { CurrentTime, kFromPager });
        return;
    }
    sendDeleteWindow(window);
}

void Desktop::sendDeleteWindow(XWindow window)
{
    const long deleteWindow = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    sendClientMessage(
        display_, window, NoEventMask, window, "WM_PROTOCOLS", { deleteWindow, CurrentTime });
}

XWindow Desktop::coverScreen()
{
    // Another client's window, as a video player's is, on a connection of
    // its own. One made on this connection got the id of the window with
    // which the server's start saw openbox ready (this connection took the
    // place of that one's, and so its ids), and openbox 3.6 had not always
    // forgotten that window: in 13 of 120 cases it took the new one for it,
    // framing it at that one's 10 x 10 without the states asked for (10), or
    // left the program's window above it (3); on a connection of its own, 0
    // of 300.
    if (!coverDisplay_)
        coverDisplay_ = XOpenDisplay(displayName_.c_str());
    Display* const display = coverDisplay_;
    if (!display)
        return 0;
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes {};
    attributes.background_pixel = WhitePixel(display, screen);
    const Window cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0,
        static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWBackPixel, &attributes);
    XStoreName(display, cover, "cover");
    // The states asked for before it is mapped, as such a program asks.
    const Atom wanted[] = { XInternAtom(display, "_NET_WM_STATE_ABOVE", False),
        XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False) };
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    XChangeProperty(display, cover, state, XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(wanted), 2);
    XMapWindow(display, cover);
    XSync(display, False);
    // The window manager writes the states it grants back into the property.
    const auto granted = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        int found = 0;
        if (XGetWindowProperty(display_, cover, state, 0, 32, False, XA_ATOM, &type, &format,
                &count, &after, &data)
                == Success
            && data) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (const Atom want : wanted)
                found += std::find(atoms, atoms + count, want) != atoms + count ? 1 : 0;
        }
        if (data)
            XFree(data);
        return found == 2;
    };
    const bool covering = eventually([&] {
        XWindowAttributes shown {};
        return XGetWindowAttributes(display_, cover, &shown) && shown.map_state == IsViewable
            && position(cover) == std::make_pair(0, 0)
            && size(cover) == std::make_pair(width, height) && granted();
    });
    if (covering)
        return cover;
    uncover(cover);
    return 0;
}

void Desktop::uncover(XWindow cover)
{
    if (!coverDisplay_)
        return;
    XDestroyWindow(coverDisplay_, cover);
    XSync(coverDisplay_, False);
    XSync(display_, False);
}

void Desktop::resize(XWindow window, int width, int height)
{
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The server has the request by now, but a window manager may take it over and carry it out
    // later or differently. Poll size() rather than read it once.
    XSync(display_, False);
}

void Desktop::move(XWindow window, int x, int y)
{
    XMoveWindow(display_, window, x, y);
    XSync(display_, False);
}

void Desktop::maximize(XWindow window)
{
    // 1 adds the state, where 0 would remove it and 2 toggle it. Both directions go in one
    // message, so the window manager can apply them together.
    constexpr long kAdd = 1, kFromPager = 2;
    sendToRoot(window, "_NET_WM_STATE",
        { kAdd, static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
            static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)),
            kFromPager });
}

// Returns once the server has handled all requests sent so far; a program or window manager may
// still be reacting to them.
void Desktop::sync()
{
    XSync(display_, False);
}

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
    // A pixel's channels where its visual has them, each scaled to 8 bits:
    // 8 a channel at depth 24, 10 at depth 30. A window of the screen's
    // depth is drawn into the screen's own pixels, which mean what the
    // screen's visual says, whatever visual the window was made with (the
    // visuals GLX adds on a big-endian server give their masks byte for
    // byte reversed); a window of another depth has pixels of its own.
    struct Channel {
        unsigned long mask;
        int shift;
        unsigned long max;
        std::uint8_t of(unsigned long pixel) const
        {
            return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
        }
    };
    const auto channel = [](unsigned long mask) {
        const int shift = mask ? __builtin_ctzl(mask) : 0;
        const unsigned long max = mask >> shift;
        return Channel { .mask = mask, .shift = shift, .max = max ? max : 1 };
    };
    XWindowAttributes attributes;
    const Visual* visual = nullptr;
    if (XGetWindowAttributes(display_, window, &attributes))
        visual = attributes.depth == DefaultDepthOfScreen(attributes.screen)
            ? DefaultVisualOfScreen(attributes.screen)
            : attributes.visual;
    const Channel red = channel(visual ? visual->red_mask : pixels->red_mask),
                  green = channel(visual ? visual->green_mask : pixels->green_mask),
                  blue = channel(visual ? visual->blue_mask : pixels->blue_mask);
    image.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(pixels, x, y);
            image.pixels.push_back({ red.of(p), green.of(p), blue.of(p) });
        }
    XDestroyImage(pixels);
    return image;
}

} // namespace harness
