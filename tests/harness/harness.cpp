/*
 * Runs programs as child processes in temporary directories, feeds them input and reads back what
 * they did. A Script collects text commands, which Demo writes to a file before it starts the
 * program with the probe preloaded; afterwards the journal, the frames and the output are read
 * from the same directory. XServer starts a private Xvfb, and Desktop connects to it to find
 * windows, send keys and capture pixels. Pictures from either source are checked against an
 * Expectation by mismatches. Child underlies each started process and stops it on destruction, so
 * the owning objects must outlive their use.
 */
#include "harness.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef DEMO_PROBE_LIBRARY
#error "DEMO_PROBE_LIBRARY must name the probe's shared library"
#endif

namespace harness {

namespace {

    // A file that does not exist reads as an empty string, so callers can poll for output before
    // the program has created it.
    std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    // A last line without a newline counts too: "a\nb" and "a\nb\n" both give two lines.
    std::vector<std::string> splitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Appends the text for errno when it is not zero, so call it straight after the failing system
    // call.
    [[noreturn]] void fail(const std::string& what)
    {
        throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : ""));
    }

} // namespace

// ---- pictures ----------------------------------------------------------

std::ostream& operator<<(std::ostream& out, Rgb colour)
{
    // The channels are bytes, which a stream would print as characters without the casts.
    return out << "rgb(" << int(colour.r) << ", " << int(colour.g) << ", " << int(colour.b) << ")";
}

Image rectangleOn(int width, int height, Rect rect, Rgb inside, Rgb outside)
{
    // Filled row by row from the top, the order that the other image producers here use as well.
    Image image { .width = width, .height = height, .pixels = {} };
    image.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels.push_back(rect.contains(x, y) ? inside : outside);
    return image;
}

// Models a circle drawn as a regular polygon; left and top are the corner of the circle's bounding
// box. The inner radius is the distance from the centre to the middle of an edge: radius 100 with
// 4 points gives 100 * cos(45°), about 70.7.
CircleShapeOutline::CircleShapeOutline(double left, double top, double radius, int points)
    : centreX_(left + radius)
    , centreY_(top + radius)
    , radius_(radius)
    , innerRadius_(radius * std::cos(M_PI / points))
{
    for (int i = 0; i < points; ++i) {
        // The first vertex is at the top. With 4 points the next ones are right, bottom and left,
        // which is the clockwise order that sideOf depends on.
        const double angle = 2 * M_PI * i / points - M_PI / 2;
        vertices_.emplace_back(
            centreX_ + radius * std::cos(angle), centreY_ + radius * std::sin(angle));
    }
}

// Returns 1 for inside, -1 for outside and 0 for closer to the outline than the margin, where a
// caller may accept either colour. Points clearly beyond the outer or inside the inner circle are
// settled without looking at the edges.
int CircleShapeOutline::sideOf(double x, double y, double margin) const
{
    const double fromCentre = std::hypot(x - centreX_, y - centreY_);
    if (fromCentre > radius_ + margin)
        return -1;
    if (fromCentre < innerRadius_ - margin)
        return 1;
    // Near the rim: inside is on the same side of every edge; the distance
    // to the outline is the distance to its nearest edge segment.
    bool inside = true;
    double nearest = radius_;
    for (size_t i = 0; i < vertices_.size(); ++i) {
        const auto [ax, ay] = vertices_[i];
        // The modulo joins the last vertex to the first and so closes the polygon.
        const auto [bx, by] = vertices_[(i + 1) % vertices_.size()];
        const double ex = bx - ax, ey = by - ay, length2 = ex * ex + ey * ey;
        // Vertices run clockwise on screen (y points down): inside is on the right.
        inside = inside && ex * (y - ay) - ey * (x - ax) > 0;
        // t is the place along the edge nearest to the point, 0 at its start and 1 at its end.
        // Clamping keeps it on the segment, so past an end the distance is measured to the vertex.
        const double t = std::clamp(((x - ax) * ex + (y - ay) * ey) / length2, 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(x - ax - t * ex, y - ay - t * ey));
    }
    if (nearest < margin)
        return 0;
    return inside ? 1 : -1;
}

// The lambda holds its own copy of the image, so the expectation may outlive the argument.
Expectation exactly(const Image& expected)
{
    return [expected](int x, int y) -> std::optional<Rgb> { return expected.at(x, y); };
}

// Compares pixel by pixel and returns an empty string on a match. The limit caps the pixels
// spelled out, not the count: 5 wrong pixels with limit 3 give three lines and "... and 2 more".
std::string mismatches(const Image& image, const Expectation& expected, int limit)
{
    // A picture of another size is reported as such and no pixel is read, so an expectation is
    // asked only about points within the window size.
    if (image.width != kWindowSize || image.height != kWindowSize)
        return "the picture is " + std::to_string(image.width) + " x "
            + std::to_string(image.height) + ", not " + std::to_string(kWindowSize) + " x "
            + std::to_string(kWindowSize) + "\n";
    std::ostringstream report;
    int found = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // No value means that any colour will do at this point.
            const std::optional<Rgb> want = expected(x, y);
            if (!want || *want == image.at(x, y))
                continue;
            if (++found <= limit)
                report << "(" << x << ", " << y << ") is " << image.at(x, y) << ", expected "
                       << *want << "\n";
        }
    if (found > limit)
        report << "... and " << found - limit << " more\n";
    return report.str();
}

// Writes binary PPM: a text header, then three bytes per pixel. Demo::frame reads the same format.
void Image::savePpm(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (const Rgb& p : pixels)
        out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
}

// ---- processes ---------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const ExitStatus& status)
{
    // A timeout comes with SIGKILL as the signal, so both parts print: "hung (killed by the
    // harness), killed by signal 9 (Killed)".
    if (status.timedOut)
        out << "hung (killed by the harness), ";
    if (status.exited)
        return out << "exit status " << status.code;
    return out << "killed by signal " << status.signal << " (" << strsignal(status.signal) << ")";
}

ExitStatus exitedWith(int code)
{
    return { .exited = true, .code = code, .signal = 0, .timedOut = false };
}

// Starts the program and returns at once. Failures in the child before or in execve cannot throw
// here; they show up later as exit status 127.
Child::Child(const Spawn& spawn)
{
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    std::vector<char*> args, envp;
    // These pointers lead into the strings of spawn, so no string there may change before execve.
    // The const_cast only satisfies execve's signature.
    for (const auto& a : spawn.argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : spawn.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Taken before fork, so that the child can compare it with its current parent.
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0)
        fail("fork");
    // On Linux the death signal is tied to the thread that forked, so create a Child on a thread
    // that lives at least as long as it.
    if (pid_ == 0) {
        // Die with the test process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that. _exit leaves out the exit handlers and buffered output copied from the
        // parent.
        if (getppid() != parent)
            _exit(127);
        // As a shell starts a program: SIGPIPE ends it, whatever the tests ignore.
        signal(SIGPIPE, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        // An open descriptor takes precedence over the output path.
        const int out = spawn.outFd >= 0
            ? spawn.outFd
            : open(spawn.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(spawn.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        // dup2 gives copies without close-on-exec, so a pipe end made with O_CLOEXEC still
        // survives as standard output.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Drops whatever the parent had open, including the originals just copied. A pipe end
        // inherited here by accident would keep its reader from seeing end of file.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != spawn.keepFd)
                close(fd);
        // Comes after the dup2 calls so that 0, 1 or 2 can be listed too, to start a program
        // without that stream.
        for (const int fd : spawn.closed)
            close(fd);
        // No PATH search takes place, so the first argument must be a path. execve returns only
        // when it fails.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_)
    , status_(other.status_)
{
    // Marks the source as empty; otherwise its destructor would stop the process that now belongs
    // to this object.
    other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        // The process held so far is stopped before its pid is overwritten, since nothing else
        // would reap it.
        if (pid_ > 0 && !status_)
            stop();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

Child::~Child()
{
    // A stored status means the process was reaped. Its pid may by then belong to another process,
    // so it must not be signalled.
    if (pid_ > 0 && !status_)
        stop();
}

// Also reaps: the first call after the process ends stores its status, which wait and the
// destructor rely on.
bool Child::running()
{
    if (pid_ <= 0 || status_)
        return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = ExitStatus { .exited = WIFEXITED(raw),
            .code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 0,
            .signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0,
            .timedOut = false };
        return false;
    }
    return true;
}

// Polls every 5 ms and kills the process when time is up. Later calls return the stored status. It
// needs a Child that holds a process, which stop checks first through running.
ExitStatus Child::wait(Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (running() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    if (!status_) {
        kill(pid_, SIGKILL);
        int raw = 0;
        // This wait may block, because SIGKILL cannot be caught or ignored. The status is filled
        // in by hand to record the timeout.
        waitpid(pid_, &raw, 0);
        status_ = ExitStatus { .exited = false, .code = 0, .signal = SIGKILL, .timedOut = true };
    }
    return *status_;
}

// Asks with SIGTERM first; after the grace period wait turns to SIGKILL.
void Child::stop(Duration grace)
{
    if (!running())
        return;
    kill(pid_, SIGTERM);
    wait(grace);
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/demo-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and they must
    // stay at the end.
    if (!mkdtemp(pattern.data()))
        fail("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_))
{
    // A moved-from string has no guaranteed content. Clearing it keeps the source's destructor
    // from removing the directory.
    other.path_.clear();
}

TempDir::~TempDir()
{
    // An empty path marks a moved-from object. Below, the mere presence of KEEP_TEST_FILES counts,
    // whatever its value.
    if (path_.empty())
        return;
    // Kept for a look when asked: KEEP_TEST_FILES=1.
    if (std::getenv("KEEP_TEST_FILES"))
        return;
    // The overload with an error code reports failures there instead of throwing from a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Runs a command to its end, or kills it at the timeout, and returns what it wrote up to then.
// Output goes to files, so a command that writes a lot cannot block on a full pipe.
CommandResult runCommand(const std::vector<std::string>& argv, Duration timeout)
{
    const TempDir dir;
    Spawn command;
    command.argv = argv;
    command.outPath = dir.path() + "/out";
    command.errPath = dir.path() + "/err";
    // The command gets the whole environment of the test process.
    for (char* const* e = environ; *e; ++e)
        command.env.emplace_back(*e);
    Child child(command);
    const ExitStatus status = child.wait(timeout);
    return {
        .status = status, .out = readFile(dir.path() + "/out"), .err = readFile(dir.path() + "/err")
    };
}

// ---- the X server --------------------------------------------------------

XServer::XServer(const std::vector<std::string>& wrapper)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe");
    // keepFd protects the descriptor from the closing loop in Child, and clearing close-on-exec
    // carries it through execve. Both are needed.
    fcntl(fds[1], F_SETFD, 0); // the write end goes to Xvfb
    // Xvfb writes the display number it picked to -displayfd, then a newline.
    Spawn xvfb;
    xvfb.argv = wrapper;
    xvfb.argv.insert(xvfb.argv.end(),
        { "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
            "-nolisten", "tcp", "-noreset" });
    xvfb.env = { "PATH=/usr/bin:/bin" };
    xvfb.outPath = dir_.path() + "/xvfb.out";
    xvfb.errPath = dir_.path() + "/xvfb.err";
    xvfb.keepFd = fds[1];
    // The temporary hands its process over and is left empty, so its destructor does nothing.
    process_ = Child(xvfb);
    close(fds[1]);
    std::string number;
    pollfd ready { .fd = fds[0], .events = POLLIN, .revents = 0 };
    const auto deadline = Clock::now() + 20s;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        // End of file here means Xvfb ended without finishing its line; the check after the loop
        // turns that into an exception with its error output.
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not start: " + readFile(dir_.path() + "/xvfb.err"));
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
    XSetErrorHandler(ignoreXErrors);
    // Xlib copies nothing from the tests' own DISPLAY here, because the name is passed explicitly.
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

std::string Desktop::title(XWindow window)
{
    char* name = nullptr;
    if (!XFetchName(display_, window, &name) || !name)
        return {};
    // Copied before XFree releases Xlib's buffer.
    std::string title = name;
    XFree(name);
    return title;
}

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
                // The attributes call fails for a window destroyed since the tree was read, and
                // such a window is skipped.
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
    XWindowAttributes attributes {};
    XGetWindowAttributes(display_, window, &attributes);
    return { attributes.width, attributes.height };
}

unsigned Desktop::keycode(const std::string& key)
{
    const KeySym sym = XStringToKeysym(key.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    // Zero is not a valid keycode; it also covers a known keysym that the current layout lacks.
    if (!code)
        throw std::runtime_error("no key for " + key);
    return code;
}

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
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(display_, KBAutoRepeatMode, &control);
    // The sync makes the new mode hold before any key that follows.
    XSync(display_, False);
}

void Desktop::requestClose(XWindow window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

void Desktop::resize(XWindow window, int width, int height)
{
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The server has the new size after this, but the program may not have redrawn yet.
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
    // The window may have shrunk or vanished since its size was read, in which case there is no
    // image.
    if (!pixels)
        return { .width = 0, .height = 0, .pixels = {} };
    image.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(pixels, x, y);
            image.pixels.push_back({ static_cast<std::uint8_t>(p >> 16),
                static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p) });
        }
    XDestroyImage(pixels);
    return image;
}

// Returns the mismatches of the picture that waitForPicture hands back, empty when it is as
// expected. The predicate uses limit 0, which avoids building a long text on each try.
std::string Desktop::awaitPicture(XWindow window, const Expectation& expected, Duration timeout)
{
    return mismatches(
        waitForPicture(
            window, [&](const Image& i) { return mismatches(i, expected, 0).empty(); }, timeout),
        expected);
}

// ---- the probe -------------------------------------------------------------

Script& Script::at(int drain, const std::vector<Event>& events)
{
    for (const Event& e : events)
        text_ += "event " + std::to_string(drain) + " " + script::toText(e) + "\n";
    return *this;
}

Script& Script::capture(const std::vector<int>& frames)
{
    // Frames 1 and 5 give the line "capture 1 5".
    text_ += "capture";
    for (const int f : frames)
        text_ += " " + std::to_string(f);
    text_ += "\n";
    return *this;
}

Script& Script::count(int from, int to)
{
    text_ += "count " + std::to_string(from) + " " + std::to_string(to) + "\n";
    return *this;
}

Script& Script::windowFailsToOpen()
{
    text_ += "not-open\n";
    return *this;
}

namespace {
    // The functions below set only the fields that matter for their kind; the rest keep the
    // defaults of Event.
    Event eventOf(script::EventKind kind)
    {
        Event event;
        event.kind = kind;
        return event;
    }
    Event mouseButton(script::EventKind kind, int x, int y)
    {
        Event event = eventOf(kind);
        event.button = 0; // the left button
        event.x = x;
        event.y = y;
        return event;
    }
} // namespace

Event keyPressed(sf::Keyboard::Key code)
{
    Event event = eventOf(script::EventKind::KeyPressed);
    event.key = static_cast<int>(code);
    return event;
}

Event keyReleased(sf::Keyboard::Key code, bool alt, bool control, bool shift, bool system)
{
    Event event = eventOf(script::EventKind::KeyReleased);
    event.key = static_cast<int>(code);
    event.alt = alt;
    event.control = control;
    event.shift = shift;
    event.system = system;
    return event;
}

Event closed()
{
    return eventOf(script::EventKind::Closed);
}
Event focusLost()
{
    return eventOf(script::EventKind::LostFocus);
}
Event focusGained()
{
    return eventOf(script::EventKind::GainedFocus);
}

// Describes a resize to the program without touching the real window, unlike Desktop::resize.
Event resized(unsigned width, unsigned height)
{
    Event event = eventOf(script::EventKind::Resized);
    event.width = width;
    event.height = height;
    return event;
}

Event mouseMoved(int x, int y)
{
    Event event = eventOf(script::EventKind::MouseMoved);
    event.x = x;
    event.y = y;
    return event;
}

Event mouseButtonPressed(int x, int y)
{
    return mouseButton(script::EventKind::MouseButtonPressed, x, y);
}
Event mouseButtonReleased(int x, int y)
{
    return mouseButton(script::EventKind::MouseButtonReleased, x, y);
}

// One event carries one code point, so a longer text takes several events.
Event textEntered(std::uint32_t unicode)
{
    Event event = eventOf(script::EventKind::TextEntered);
    event.unicode = unicode;
    return event;
}

// ---- a demo run --------------------------------------------------------------

Demo::Demo(const std::string& program, const Launch& launch)
{
    Spawn spawn;
    for (char* const* e = environ; *e; ++e) {
        const std::string entry = *e;
        // These three are dropped so that the test's own values do not leak in. Without
        // launch.display the program therefore has no DISPLAY at all.
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("LD_PRELOAD=")
            && !entry.starts_with("DEMO_PROBE_DIR="))
            spawn.env.push_back(entry);
    }
    if (launch.display)
        spawn.env.push_back("DISPLAY=" + *launch.display);
    std::string preload;
#ifdef DEMO_PROGRAMS_SANITIZED
    // The preloads come before the sanitizer's runtime; UBSan stops at once.
    spawn.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
    spawn.env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
    if (const char* known = DEMO_LEAK_SUPPRESSIONS; *known != '\0')
        spawn.env.push_back(
            std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + known + ".lsan");
    const bool keepLoaded = true;
#else
    // Sanitized builds preload the driver regardless of this option.
    const bool keepLoaded = launch.keepGlDriverLoaded;
#endif
    if (keepLoaded)
        preload = DEMO_GL_DRIVER;
    if (launch.script) {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the program starts.
        std::ofstream(dir_.path() + "/script") << launch.script->text();
        // LD_PRELOAD takes a list separated by colons; the driver, if present, stays in front of
        // the probe.
        preload += (preload.empty() ? "" : ":") + std::string(DEMO_PROBE_LIBRARY);
        spawn.env.push_back("DEMO_PROBE_DIR=" + dir_.path());
    }
    if (!preload.empty())
        spawn.env.push_back("LD_PRELOAD=" + preload);
    // The wrapper comes before the program, and as the first process started it gets the same
    // environment, preloads included.
    spawn.argv = launch.wrapper;
    spawn.argv.push_back(program);
    spawn.argv.insert(spawn.argv.end(), launch.args.begin(), launch.args.end());
    spawn.outPath = dir_.path() + "/stdout";
    spawn.errPath = dir_.path() + "/stderr";
    spawn.closed = launch.closed;
    int fds[2] = { -1, -1 };
    if (launch.outToPipe) {
        if (pipe2(fds, O_CLOEXEC) != 0)
            fail("pipe");
        spawn.outFd = fds[1];
    }
    // Taken before the fork, so times measured from it include the start of the program.
    started_ = Clock::now();
    process_ = Child(spawn);
    if (launch.outToPipe) {
        // With this copy closed, readLine sees end of file once the program and its children have
        // closed theirs.
        close(fds[1]);
        pipe_ = fds[0];
    }
}

// Runs before the members are destroyed, so the pipe closes while the program may still be
// running; a later write by it then raises SIGPIPE.
Demo::~Demo()
{
    closePipe();
}

// Returns one line without its newline, or nothing on timeout, end of file or a closed pipe. Text
// after the newline is kept: "a\nb" returns "a" and leaves "b" for the next call. A line already
// buffered is returned even with a zero timeout.
std::optional<std::string> Demo::readLine(Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (pipeBuffer_.find('\n') == std::string::npos) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready { .fd = pipe_, .events = POLLIN, .revents = 0 };
        // poll ignores a negative descriptor and would just sit out the timeout, hence the check
        // on pipe_ first.
        if (pipe_ < 0 || left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = read(pipe_, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        pipeBuffer_.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = pipeBuffer_.find('\n');
    std::string line = pipeBuffer_.substr(0, end);
    pipeBuffer_.erase(0, end + 1);
    return line;
}

void Demo::closePipe()
{
    if (pipe_ >= 0)
        close(pipe_);
    // Keeps a second call from closing a descriptor number that has since been reused.
    pipe_ = -1;
}

// A snapshot that may be taken while the program runs. It is empty when the output goes to a pipe,
// as Child then never opens this file.
std::string Demo::out() const
{
    return readFile(dir_.path() + "/stdout");
}
std::string Demo::err() const
{
    return readFile(dir_.path() + "/stderr");
}
std::vector<std::string> Demo::errLines() const
{
    return splitLines(err());
}

size_t Demo::lineCount() const
{
    return splitLines(out()).size();
}

// Counts at least once, even with a zero timeout, and an unfinished last line counts as a line.
bool Demo::waitForLines(size_t count, Duration timeout) const
{
    const auto deadline = Clock::now() + timeout;
    while (lineCount() < count) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Returns the rest of each line that starts with this kind, in file order: "frame 12 3456" gives
// "12 3456" for "frame". The space in the comparison keeps longer words with the same beginning
// out.
std::vector<std::string> Demo::journal(const std::string& kind) const
{
    std::vector<std::string> entries;
    for (const auto& line : splitLines(readFile(dir_.path() + "/journal")))
        if (line.starts_with(kind + " "))
            entries.push_back(line.substr(kind.size() + 1));
    return entries;
}

int Demo::framesPresented() const
{
    return static_cast<int>(journal("frame").size());
}

std::vector<Clock::duration> Demo::frameTimes() const
{
    std::vector<Clock::duration> times;
    for (const auto& entry : journal("frame")) {
        std::istringstream fields(entry);
        long frame = 0;
        long long ns = 0;
        fields >> frame >> ns;
        // The number goes in directly as clock ticks, so Clock must count in nanoseconds.
        times.emplace_back(ns);
    }
    return times;
}

long Demo::privateDirtyAtFirstFrameKiB() const
{
    const auto memory = journal("memory");
    // Only the first entry is used, and 0 stands for no entry.
    return memory.empty() ? 0 : std::stol(memory.front());
}

std::vector<std::pair<float, float>> Demo::positions() const
{
    std::vector<std::pair<float, float>> positions;
    for (const auto& entry : journal("position")) {
        std::istringstream fields(entry);
        float x = 0, y = 0;
        fields >> x >> y;
        positions.emplace_back(x, y);
    }
    return positions;
}

// Gives an empty image when the file is missing, is not binary PPM or is still too short.
Image Demo::frame(int frame) const
{
    const std::string data = readFile(dir_.path() + "/frame-" + std::to_string(frame) + ".ppm");
    std::istringstream in(data);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    // Exactly one whitespace byte ends the header. Skipping more could swallow pixel bytes that
    // look like whitespace.
    in.get();
    Image image { .width = width, .height = height, .pixels = {} };
    if (magic != "P6" || width <= 0 || height <= 0)
        return { .width = 0, .height = 0, .pixels = {} };
    const size_t start = static_cast<size_t>(in.tellg());
    // The header "P6\n2 1\n255\n" takes 11 bytes and 2 x 1 pixels take 6, so such a file needs at
    // least 17.
    if (data.size() < start + static_cast<size_t>(width * height * 3))
        return { .width = 0, .height = 0, .pixels = {} };
    // The casts keep bytes above 127 from turning negative where char is signed.
    for (size_t i = start; i + 2 < data.size(); i += 3)
        image.pixels.push_back({ static_cast<std::uint8_t>(data[i]),
            static_cast<std::uint8_t>(data[i + 1]), static_cast<std::uint8_t>(data[i + 2]) });
    return image;
}

// Each line ends with a newline, so the text can be compared with a whole output file; 0 gives an
// empty string.
std::string logLines(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += "Recieved input\n";
    return text;
}

// The whole line must match, so a message that merely contains this text is not treated as noise.
bool isKnownSfmlNoise(const std::string& line)
{
    return line == "Setting vertical sync not supported";
}

} // namespace harness
