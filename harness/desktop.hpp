// The desktop and its user, on one X client connection: windows found by
// title, real keys through XTEST, close requests, pictures read back.
#pragma once

#include "pictures.hpp"
#include "wait.hpp"
#include "xserver.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace harness {

using XWindow = unsigned long;

// One client connection that does what a desktop and its user do.
class Desktop {
public:
    explicit Desktop(const XServer& server);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The program's viewable window with this title, inside a window
    // manager's frame or not; 0 if none turns up in time. On Xwayland, where
    // keys go to the window under the pointer, it is found once the
    // compositor has moved it to its place, and the keys pressed from then on
    // go with the pointer on this window, as the user would keep it there.
    XWindow findWindow(const std::string& title, Duration timeout = 10s);
    // The window the window manager has given the focus (_NET_ACTIVE_WINDOW).
    XWindow activeWindow();
    // Whether a window manager has put the window into a frame of its own.
    bool framed(XWindow window);
    std::pair<int, int> size(XWindow window);
    // Where the window's top-left corner is on the screen.
    std::pair<int, int> position(XWindow window);
    std::string title(XWindow window);
    // The window's style as a window manager reads it from the window's
    // hints (WM_NORMAL_HINTS, _MOTIF_WM_HINTS, WM_PROTOCOLS).
    struct Style {
        bool titleBar = false; // decorated with a title bar and a border, movable
        bool resizable = false; // a resizable border, maximisable, no fixed size
        bool closeButton = false; // closable, and the close request reaches the program
        friend bool operator==(const Style&, const Style&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Style& style);
    };
    // SFML's default style: all three.
    static constexpr Style kDefaultStyle {
        .titleBar = true, .resizable = true, .closeButton = true
    };
    Style style(XWindow window);

    // The key that types this keysym ("w", "Shift_L", ...): in the first
    // layout of the keymap that has it, as X lists the keys' symbols.
    unsigned keycode(const std::string& key);
    // What the key of this keycode types unshifted in a layout of the
    // keymap (XKB's group, from 0): "z".
    std::string keysymAt(unsigned keycode, unsigned group = 0);
    // What the key types in the keymap's first two layouts, unshifted then
    // shifted, in the order Xlib lists a key's symbols (and SFML reads
    // them): {"w", "W", "Cyrillic_tse", "Cyrillic_TSE"}; "" where it types
    // nothing, and only the first layout's two where the keymap has one.
    std::vector<std::string> keysymsAt(unsigned keycode);
    // The key that types this keysym unshifted in a layout of the keymap
    // (XKB's group, from 0), read from the server's map; 0 if none does.
    unsigned keycodeTyping(const std::string& keysym, unsigned group);
    // The keyboard layout, as `setxkbmap` takes it: {"fr"}, {"us", "-variant", "dvorak"}.
    void setLayout(const std::vector<std::string>& layout);
    // Makes a layout of the keymap the active one (XKB's group, from 0), as
    // a layout switch does; throws if the server does not take it.
    void lockGroup(unsigned group);
    // The modifiers now in effect, locked ones included (X's state mask).
    unsigned modifiers();
    static constexpr unsigned kCapsLock = 1U << 1, kNumLock = 1U << 4; // Lock, Mod2

    // Real key events through XTEST, by keysym name ("w", "Shift_L", ...).
    void press(const std::string& key);
    void release(const std::string& key);
    void tap(const std::string& key); // press, release, with pauses around them
    void tapKeycode(unsigned keycode); // the same, of a key by its keycode
    // The server's auto-repeat of held keys (on by default).
    void setAutoRepeat(bool on);

    // The close request a user makes: under a window manager, asked of it
    // as a pager or `wmctrl -c` does (_NET_CLOSE_WINDOW), which then sends
    // the program WM_DELETE_WINDOW; without one, that message directly.
    void requestClose(XWindow window);
    // The message itself that a window manager sends the program on a close
    // (WM_PROTOCOLS' WM_DELETE_WINDOW), sent to the window: once this
    // returns, the program's connection holds it.
    void sendDeleteWindow(XWindow window);
    // A window over the whole screen that the window manager keeps above
    // every other (_NET_WM_STATE_ABOVE and _NET_WM_STATE_FULLSCREEN), as a
    // full-screen video or slide show may be: made once the window manager
    // shows it so; 0 if it does not come to. uncover() takes it away again.
    XWindow coverScreen();
    void uncover(XWindow cover);
    // Under a window manager, these are requests it grants within the
    // window's hints.
    void resize(XWindow window, int width, int height);
    void move(XWindow window, int x, int y);
    void maximize(XWindow window);

    // The shapes of the record a window manager keeps on the root
    // (_NET_SUPPORTING_WM_CHECK), naming a check window of its own.
    enum class CheckWindow : std::uint8_t {
        Live, // a child of the root, as most managers make it
        Gone, // destroyed again, as when the manager died untidily (fluxbox on SIGTERM)
        UnderAVirtualRoot, // a child of a mapped __SWM_VROOT window
        OnAnotherScreen, // on screen 0, named from this screen's root too, as marco does
        // Records that are not one window, as a window manager half set up,
        // or a tool that wrote the property with another type or format,
        // leaves them:
        NoProperty, // the atom exists, but the root has no such property
        Empty, // of type WINDOW and format 32, without an item
        OfTypeCardinal, // a gone check window's id, of type CARDINAL
        OfFormat8, // the 4 bytes of a gone check window's id, of format 8
        TwoTheFirstGone, // a gone check window, then a live one
        TwoTheFirstLive, // a live check window, then a gone one
        NeverMade, // an id of this connection's that no window was ever made of
    };
    // Sets the root's record as a window manager does, with a check window
    // of this connection's; the check window it names (the first), or 0.
    XWindow setWindowManagerCheck(CheckWindow shape);
    XWindow windowManagerCheck();
    // The root's record as it is, whatever its type and format (its items
    // as Xlib gives them); none if the root has no such property.
    struct Property {
        unsigned long type = 0;
        int format = 0;
        std::vector<unsigned long> items;
        friend bool operator==(const Property&, const Property&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Property& property);
    };
    std::optional<Property> windowManagerRecord();

    // A round trip to the X server: everything sent before has been handled,
    // and the events it made are on their way to the program.
    void sync();

    // The window's pixels as the X server holds them.
    Image capture(XWindow window);
    // Captures until `accept` holds; the last capture either way.
    template<class Accept> Image captureWhen(XWindow window, Accept accept, Duration timeout = 10s);

private:
    XWindow setMalformedCheck(CheckWindow shape);
    void sendToRoot(XWindow window, const char* message, const std::vector<long>& data);
    void sendKey(const std::string& key, bool pressed);
    void sendKeycode(unsigned keycode, bool pressed);
    XWindow pointerTarget_ = 0;
    ::_XDisplay* display_ = nullptr;
    ::_XDisplay* coverDisplay_ = nullptr; // the cover's own client, once there is one
    ServerKind kind_;
    std::string displayName_;
};

// ---- template definitions ---------------------------------------------

template<class Accept> Image Desktop::captureWhen(XWindow window, Accept accept, Duration timeout)
{
    Image image;
    eventually([&] { return accept(image = capture(window)); }, timeout);
    return image;
}

} // namespace harness
