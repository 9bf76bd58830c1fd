// End-to-end test harness: runs the real demo programs against a private X
// server and plays the desktop's part (keys, close requests, screenshots).
#pragma once

#include "programs.hpp"
#include "script_event.hpp"

#include <SFML/Window/Keyboard.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace harness {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Checks `condition` every 20 ms until it holds or `timeout` has passed;
// whether it held.
template<class Condition> bool eventually(Condition condition, Duration timeout = 5s)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// ---- pictures ----------------------------------------------------------

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};
std::ostream& operator<<(std::ostream& out, Rgb colour);

constexpr Rgb kBlack { .r = 0, .g = 0, .b = 0 };
constexpr Rgb kGreen { .r = 0, .g = 255, .b = 0 };
constexpr Rgb kRed { .r = 255, .g = 0, .b = 0 };
constexpr Rgb grey(int value)
{
    const auto v = static_cast<std::uint8_t>(value);
    return { .r = v, .g = v, .b = v };
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const
    {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels; // row by row, top row first

    Rgb at(int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    bool operator==(const Image&) const = default;
    void savePpm(const std::string& path) const;
};

// An image of the given size in which `inside` fills `rect` and `outside` the rest.
Image rectangleOn(int width, int height, Rect rect, Rgb inside, Rgb outside);

// An sf::CircleShape as SFML draws it: a regular polygon of `points` vertices
// on a circle of `radius`, the first vertex at the top, its bounding box's
// top-left corner at (left, top).
class CircleShapeOutline {
public:
    CircleShapeOutline(double left, double top, double radius, int points = 30);
    // Where the point (x, y) lies; on the edge means within `margin` of it,
    // where the rasteriser's rounding may go either way.
    enum class Side : std::uint8_t { Inside, OnEdge, Outside };
    Side sideOf(double x, double y, double margin = 0.05) const;

private:
    double centreX_, centreY_, radius_, innerRadius_;
    std::vector<std::pair<double, double>> vertices_;
};

// The demo window's size, and so of every picture the tests expect.
constexpr int kWindowSize = 500;

// What a test expects of each pixel of a window-sized picture; no colour
// where either side of a shape's edge is right.
using Expectation = std::function<std::optional<Rgb>(int x, int y)>;
Expectation exactly(const Image& expected);
// The pixels of `image` that break `expected`, a few as text; "" if none.
std::string mismatches(const Image& image, const Expectation& expected, int limit = 5);

// ---- processes ---------------------------------------------------------

struct ExitStatus {
    bool exited = false; // false: killed by `signal`
    int code = 0;
    int signal = 0;
    bool timedOut = false; // the harness had to kill it
    bool success() const { return exited && code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);
ExitStatus exitedWith(int code);

// How to start a child process.
struct Spawn {
    std::vector<std::string> argv = {}, env = {};
    std::string outPath = {}, errPath = {}; // its standard output and error
    int outFd = -1; // if set: standard output is this descriptor instead
    int keepFd = -1; // a descriptor it inherits besides 0, 1 and 2
    std::vector<int> closedDescriptors = {}; // standard descriptors it starts with closed
};

// A child process that dies with the test process, whatever ends it.
class Child {
public:
    Child() = default;
    explicit Child(const Spawn& spawn);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to `timeout`; then kills with SIGKILL and reports timedOut.
    ExitStatus wait(Duration timeout);
    // SIGTERM, then SIGKILL if it has not gone within `grace`.
    void stop(Duration grace = 2s);

private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// A fresh directory under TMPDIR, removed with everything in it.
class TempDir {
public:
    TempDir();
    TempDir(TempDir&& other) noexcept;
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A command run to its end: its status and what it printed.
struct CommandResult {
    ExitStatus status;
    std::string out, err;
};
CommandResult runCommand(const std::vector<std::string>& argv, Duration timeout = 120s);

// ---- the X server and the desktop -------------------------------------

// The desktops the programs are tried on.
enum class DesktopKind : std::uint8_t {
    Bare, // Xvfb alone: no window manager, as in most test setups
    Openbox, // Xvfb with openbox, a reparenting window manager
    Xwayland, // Xwayland under weston's headless compositor, as on a Wayland desktop
};
std::string nameOf(DesktopKind kind); // "BareXvfb", "Openbox", "Xwayland"

// How an XServer is started.
struct XServerOptions {
    DesktopKind kind = DesktopKind::Bare;
    std::string screen = "1280x1024x24"; // Xvfb's WIDTHxHEIGHTxDEPTH
    std::vector<std::string> wrapper = {}; // runs Xvfb under this, e.g. taskset
    std::vector<std::string> extraArgs = {}; // more Xvfb options, e.g. {"-extension", "GLX"}
    // Only clients with the server's cookie may connect (see XServer::authority).
    bool accessControl = false;
};

// A private X server on a free display, stopped by its PID: Xvfb (with
// openbox running on it for an Openbox desktop), or Xwayland under weston.
class XServer {
public:
    explicit XServer(const XServerOptions& options = {});
    const std::string& display() const { return display_; } // e.g. ":7"
    DesktopKind kind() const { return kind_; }
    // With access control: an XAUTHORITY file that lets a client in as
    // trusted, or one made by the SECURITY extension for an untrusted
    // client, as `ssh -X` without ForwardX11Trusted makes it.
    const std::string& authority() const { return authority_; }
    std::string untrustedAuthority() const;
    // Ends the server, as when it dies under its clients.
    void stop() { process_.stop(); }

private:
    void startXvfb(const XServerOptions& options);
    void startWeston();
    void startOpenbox();

    DesktopKind kind_ = DesktopKind::Bare;
    TempDir dir_;
    std::string display_;
    std::string authority_;
    Child process_; // Xvfb, or weston, which runs Xwayland
    Child windowManager_;
};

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
    // keys go to the window under the pointer, the keys pressed from then on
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

    // The key that types this keysym ("w", "Shift_L", ...) in the current layout.
    unsigned keycode(const std::string& key);
    // The keyboard layout, as `setxkbmap` takes it: {"fr"}, {"us", "-variant", "dvorak"}.
    void setLayout(const std::vector<std::string>& layout);
    // The modifiers now in effect, locked ones included (X's state mask).
    unsigned modifiers();
    static constexpr unsigned kCapsLock = 1U << 1, kNumLock = 1U << 4; // Lock, Mod2

    // Real key events through XTEST, by keysym name ("w", "Shift_L", ...).
    void press(const std::string& key);
    void release(const std::string& key);
    void tap(const std::string& key); // press, release, with pauses around them
    // The server's auto-repeat of held keys (on by default).
    void setAutoRepeat(bool on);

    // The close request a user makes: under a window manager, asked of it
    // as a pager or `wmctrl -c` does (_NET_CLOSE_WINDOW), which then sends
    // the program WM_DELETE_WINDOW; without one, that message directly.
    void requestClose(XWindow window);
    // Under a window manager, these are requests it grants within the
    // window's hints.
    void resize(XWindow window, int width, int height);
    void move(XWindow window, int x, int y);
    void maximize(XWindow window);

    // Sets the root window's _NET_SUPPORTING_WM_CHECK as a window manager
    // does, naming a check window of this connection's; with `gone`, that
    // window is destroyed again, as when the manager died untidily
    // (fluxbox on SIGTERM). The check window it names.
    XWindow setWindowManagerCheck(bool gone);
    // The window that the root's _NET_SUPPORTING_WM_CHECK names; 0 if none.
    XWindow windowManagerCheck();

    // The window's pixels as the X server holds them.
    Image capture(XWindow window);
    // Captures until the window shows `expected`; what the last capture got
    // wrong ("" once it is right).
    std::string mismatchesOnceShown(
        XWindow window, const Expectation& expected, Duration timeout = 10s);
    // Captures until `accept` holds; the last capture either way.
    template<class Accept> Image captureWhen(XWindow window, Accept accept, Duration timeout = 10s);

private:
    void sendToRoot(XWindow window, const char* message, const std::vector<long>& data);
    void keepPointerOnTarget();
    XWindow pointerTarget_ = 0;
    ::_XDisplay* display_ = nullptr;
    DesktopKind kind_;
    std::string displayName_;
};

// ---- the probe ---------------------------------------------------------

// An event handed to the program by the probe, whatever the SFML version.
using Event = script::Event;

// What the preloaded probe does in one run. Drain N is the event polling that
// comes before frame N (counted from 0) is presented.
class Script {
public:
    Script& at(int drain, const std::vector<Event>& events);
    Script& capture(const std::vector<int>& frames);
    Script& windowFailsToOpen();
    // Journal the key events SFML reads from Xlib (see Demo::journal).
    Script& traceKeys();
    // Under callgrind: count only from frame `from` to frame `to`.
    Script& count(int from, int to);
    std::string text() const { return text_; }

private:
    std::string text_;
};

Event keyPressed(sf::Keyboard::Key code);
Event keyReleased(sf::Keyboard::Key code, bool alt = false, bool control = false,
    bool shift = false, bool system = false);
Event closed();
Event resized(unsigned width, unsigned height);
Event mouseMoved(int x, int y);
Event mouseButtonPressed(int x, int y);
Event mouseButtonReleased(int x, int y);
Event textEntered(std::uint32_t unicode);
Event focusLost();
Event focusGained();

// ---- a demo run ---------------------------------------------------------

struct Launch {
    std::optional<std::string> display = {}; // DISPLAY; unset when empty
    std::optional<Script> script = {}; // preloads the probe when given
    std::vector<std::string> args = {};
    std::vector<std::string> wrapper = {}; // runs the program under this, e.g. valgrind
    std::vector<int> closedDescriptors = {}; // standard descriptors closed at start
    std::vector<std::string> env = {}; // more of its environment, NAME=VALUE
    bool outToPipe = false; // standard output to a pipe (see Demo::readLine)
    // Standard output opened on this file with these open(2) flags instead,
    // e.g. /dev/full, or a descriptor open only for reading.
    std::optional<std::pair<std::string, int>> outOpened = {};
    bool keepGlDriverLoaded = false; // for valgrind; always so for sanitized programs
};

// One run of a demo program; killed when the test ends early.
class Demo {
public:
    Demo(const std::string& program, const Launch& launch);

    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    pid_t pid() const { return process_.pid(); }
    std::string out() const; // standard output so far
    std::string err() const; // standard error so far
    std::vector<std::string> errLines() const;
    size_t lineCount() const; // lines on standard output so far
    // Waits until standard output holds `count` lines; false on timeout.
    bool waitForLines(size_t count, Duration timeout = 10s) const;
    ExitStatus wait(Duration timeout = 20s) { return process_.wait(timeout); }
    bool running() { return process_.running(); }

    // With outToPipe: the next line from the pipe, or nothing by the timeout.
    std::optional<std::string> readLine(Duration timeout = 10s);
    // With outToPipe: the reader goes away, as when `| head -1` has read enough.
    void closePipe();

    // From the probe: the frames presented and their times, saved frames,
    // and every position given to a shape with setPosition(x, y).
    int framesPresented() const;
    std::vector<Clock::duration> frameTimes() const;
    Image frame(int frame) const;
    std::vector<std::pair<float, float>> positions() const;
    // Private dirty memory at the first frame, in KiB; 0 if not known.
    long privateDirtyAtFirstFrameKiB() const;
    // When the program was started, on the same clock as frameTimes().
    Clock::time_point started() const { return started_; }
    // The probe's journal entries of one kind ("frame", "xkey", ...), the
    // kind's word left out.
    std::vector<std::string> journal(const std::string& kind) const;

private:
    TempDir dir_;
    int pipe_ = -1;
    Clock::time_point started_;
    std::string pipeBuffer_;
    Child process_;
};

// "Recieved input", `count` times, one line each.
std::string logLines(size_t count);
// The warning SFML prints at every start under Mesa's software renderer.
bool isKnownSfmlNoise(const std::string& line);

// ---- template definitions ---------------------------------------------

template<class Accept> Image Desktop::captureWhen(XWindow window, Accept accept, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    Image image = capture(window);
    while (!accept(image) && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        image = capture(window);
    }
    return image;
}

} // namespace harness
