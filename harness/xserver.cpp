// The X servers: Xvfb (with openbox for an Openbox desktop), or Xwayland
// under weston.
#include "xserver.hpp"
#include "internal.hpp"
#include "xlib.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace harness {

using internal::fail;
using internal::readFile;
using xlib::parentOf;

std::string nameOf(ServerKind kind)
{
    switch (kind) {
    case ServerKind::Bare:
        return "BareXvfb";
    case ServerKind::Openbox:
        return "Openbox";
    case ServerKind::Xwayland:
        return "Xwayland";
    case ServerKind::Nxagent:
        return "Nxagent";
    }
    return "?";
}

namespace {
    // An X server started with SIGUSR1 ignored sends SIGUSR1 to its parent
    // whenever it is ready for clients: once started, and after each reset
    // (as xinit and xdm wait for it). The servers that reset, at most a few
    // a test, and how many times each has said so.
    struct Generations {
        std::atomic<pid_t> server { 0 };
        std::atomic<int> count { 0 };
    };
    std::array<Generations, 8> generations;

    void onServerReady(int /*signal*/, siginfo_t* info, void* /*context*/)
    {
        for (Generations& g : generations)
            if (g.server == info->si_pid) {
                ++g.count;
                return;
            }
    }

    // Runs xauth(1) as a client of `authority`'s servers, if given.
    void xauth(std::vector<std::string> args, const std::string& authority = "")
    {
        args.insert(args.begin(), { "/usr/bin/env", "XAUTHORITY=" + authority, "/usr/bin/xauth" });
        const CommandResult result = runCommand(args, 20s);
        if (!result.status.success())
            throw std::runtime_error("xauth failed: " + result.err);
    }
} // namespace

XServer::XServer(const XServerOptions& options)
    : kind_(options.kind)
{
    if (kind_ == ServerKind::Xwayland) {
        startWeston();
        return;
    }
    startXvfb(options);
    if (kind_ == ServerKind::Openbox)
        startOpenbox();
    if (kind_ == ServerKind::Nxagent)
        startNxagent();
}

void XServer::startXvfb(const XServerOptions& options)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe");
    fcntl(fds[1], F_SETFD, 0); // the write end goes to Xvfb
    // Xvfb writes the display number it picked to -displayfd, then a newline.
    Spawn xvfb;
    xvfb.argv = options.wrapper;
    xvfb.argv.insert(xvfb.argv.end(),
        { "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", options.screen,
            "-nolisten", "tcp" });
    if (!options.resets)
        xvfb.argv.emplace_back("-noreset");
    if (options.onSecondScreen)
        xvfb.argv.insert(xvfb.argv.end(),
            { "-screen", "1",
                options.secondScreen.empty() ? options.screen : options.secondScreen });
    // With access control the server takes the cookie of a fresh file, whatever
    // display it names; the client's entry follows once the number is known.
    std::string cookie;
    if (options.accessControl) {
        std::ifstream random("/dev/urandom", std::ios::binary);
        for (int i = 0; i < 16; ++i)
            cookie += "0123456789abcdef"[random.get() & 15];
        authority_ = dir_.path() + "/authority";
        xauth({ "-f", authority_, "add", ":0", ".", cookie });
        xvfb.argv.insert(xvfb.argv.end(), { "-auth", authority_ });
    }
    xvfb.argv.insert(xvfb.argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    xvfb.env = { "PATH=/usr/bin:/bin" };
    xvfb.outPath = dir_.path() + "/xvfb.out";
    xvfb.errPath = dir_.path() + "/xvfb.err";
    xvfb.keepFd = fds[1];
    Generations* told = nullptr;
    if (options.resets) {
        // A client that connects while the server resets is closed with all
        // the others: a test waits for the next generation (generation()).
        static const bool handled = [] {
            struct sigaction action = {};
            action.sa_sigaction = onServerReady;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            return sigaction(SIGUSR1, &action, nullptr) == 0;
        }();
        if (!handled)
            fail("sigaction");
        auto* const free = std::ranges::find(
            generations, 0, [](const Generations& g) { return g.server.load(); });
        if (free == generations.end())
            throw std::runtime_error("too many servers that reset at once");
        told = free;
        xvfb.ignoredSignals = { SIGUSR1 };
    }
    // Its signals wait until its PID is in its slot.
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    process_ = Child(xvfb);
    if (told)
        told->server = process_.pid();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(fds[1]);
    std::string number;
    bool closed = false;
    eventually(
        [&] {
            pollfd ready { .fd = fds[0], .events = POLLIN, .revents = 0 };
            char buffer[32];
            while (!closed && poll(&ready, 1, 0) > 0) {
                const ssize_t n = read(fds[0], buffer, sizeof buffer);
                closed = n <= 0;
                if (n > 0)
                    number.append(buffer, static_cast<size_t>(n));
            }
            return closed || number.find('\n') != std::string::npos;
        },
        20s);
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not start: " + readFile(dir_.path() + "/xvfb.err"));
    display_ = ":" + number.substr(0, number.find('\n')) + (options.onSecondScreen ? ".1" : "");
    // It writes the number, then signals: the count starts from 1.
    if (told && !eventually([&] { return told->count > 0; }, 20s))
        throw std::runtime_error("Xvfb did not say that it was ready");
    if (options.accessControl)
        xauth({ "-f", authority_, "add", display_, ".", cookie });
}

int XServer::generation() const
{
    for (const Generations& g : generations)
        if (g.server == process_.pid())
            return g.count;
    return 0;
}

std::string XServer::untrustedAuthority() const
{
    std::string untrusted = dir_.path() + "/untrusted";
    xauth({ "-f", untrusted, "generate", display_, ".", "untrusted" }, authority_);
    return untrusted;
}

std::string XServer::forgedAuthority() const
{
    std::string forged = dir_.path() + "/forged";
    xauth({ "-f", forged, "add", display_, ".", "0123456789abcdef0123456789abcdef" });
    return forged;
}

void XServer::startWeston()
{
    // A runtime directory of its own, so that it shares no socket with a
    // desktop that may be running.
    const std::string runtime = dir_.path() + "/runtime";
    if (mkdir(runtime.c_str(), 0700) != 0)
        fail("mkdir " + runtime);
    const std::string log = dir_.path() + "/weston.log";
    Spawn weston;
    weston.argv = { "/usr/bin/weston", "--backend=headless-backend.so", "--xwayland",
        "--socket=wayland-demos", "--width=1280", "--height=1024", "--log=" + log };
    weston.env = { "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime, "HOME=" + dir_.path() };
    weston.outPath = dir_.path() + "/weston.out";
    weston.errPath = dir_.path() + "/weston.err";
    process_ = Child(weston);
    // weston takes a free display for Xwayland at once and names it in its
    // log; Xwayland itself starts when the first client connects.
    const std::string listening = "xserver listening on display :";
    eventually(
        [&] {
            const std::string text = readFile(log);
            const size_t at = text.find(listening);
            const size_t end = at == std::string::npos ? at : text.find('\n', at);
            if (end != std::string::npos)
                display_ = text.substr(at + listening.size() - 1, end - at - listening.size() + 1);
            return !display_.empty() || !process_.running();
        },
        20s);
    if (!display_.empty())
        return;
    throw std::runtime_error(
        "weston did not start Xwayland: " + readFile(log) + readFile(dir_.path() + "/weston.err"));
}

void XServer::startNxagent()
{
    // nxagent has no -displayfd: it takes the number it is given, and ends
    // at once where another server has it (a socket file, or an abstract
    // socket of a server in another mount namespace). A few numbers are
    // tried, from one that depends on the test's process.
    const std::string shownOn = display_;
    const std::string home = dir_.path() + "/nx"; // it keeps its session files there
    if (mkdir(home.c_str(), 0700) != 0)
        fail("mkdir " + home);
    std::string why;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = 400 + (getpid() * 7 + attempt * 131) % 3000;
        if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
            continue;
        const std::string display = ":" + std::to_string(number);
        Spawn nxagent;
        nxagent.argv = { "/usr/bin/nxagent", "-ac", "-nolisten", "tcp", "-noreset", display };
        nxagent.env = { "PATH=/usr/bin:/bin", "DISPLAY=" + shownOn, "HOME=" + home };
        nxagent.outPath = dir_.path() + "/nxagent.out";
        nxagent.errPath = dir_.path() + "/nxagent.err";
        nested_ = Child(nxagent);
        // Ready once a client gets in and its lock file names it; gone if
        // the number was taken.
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        bool ready = false;
        eventually(
            [&] {
                if (Display* client = XOpenDisplay(display.c_str())) {
                    XCloseDisplay(client);
                    pid_t owner = 0;
                    std::istringstream(readFile(lock)) >> owner;
                    ready = owner == nested_.pid();
                }
                return ready || !nested_.running();
            },
            20s);
        if (ready && nested_.running()) {
            display_ = display;
            return;
        }
        why = readFile(dir_.path() + "/nxagent.err");
        nested_.stop();
    }
    throw std::runtime_error("nxagent did not start: " + why);
}

void XServer::startOpenbox()
{
    Spawn openbox;
    openbox.argv = { "/usr/bin/openbox", "--sm-disable" };
    // Its own home and settings: only the system's configuration applies.
    openbox.env = { "PATH=/usr/bin:/bin", "DISPLAY=" + display_, "HOME=" + dir_.path(),
        "XDG_CONFIG_HOME=" + dir_.path() + "/config" };
    openbox.outPath = dir_.path() + "/openbox.out";
    openbox.errPath = dir_.path() + "/openbox.err";
    windowManager_ = Child(openbox);
    // It is ready once it manages windows: a window of ours gets its frame.
    // The first start on a system may take a while, as fontconfig's caches
    // are brought up to date for the title bar's font. openbox 3.6 may read
    // our window's map request during its start into a queue of its own and
    // then sleep until another event comes: mapping the window again every
    // quarter second is that event (and a no-op once it is managed).
    Display* display = XOpenDisplay(display_.c_str());
    if (!display)
        throw std::runtime_error("cannot connect to " + display_);
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    auto lastMap = Clock::now() - 1s;
    eventually(
        [&] {
            if (parentOf(display, window) != root || !windowManager_.running())
                return true;
            if (Clock::now() - lastMap >= 250ms) {
                XMapWindow(display, window);
                XSync(display, False);
                lastMap = Clock::now();
            }
            return false;
        },
        60s);
    const bool framed = parentOf(display, window) != root;
    XWindowAttributes attributes {};
    XGetWindowAttributes(display, window, &attributes);
    const bool selectionOwned
        = XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != None;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    if (framed)
        return;
    // What openbox said, whether it is still there, what the harness saw.
    std::ostringstream why;
    why << "openbox did not frame a window within "
        << std::chrono::duration_cast<std::chrono::seconds>(scaled(60s)).count() << " s; ";
    if (windowManager_.running())
        why << "it is still running";
    else
        why << "it ended with " << windowManager_.wait(0s);
    why << "; the window was " << (attributes.map_state == IsUnmapped ? "unmapped" : "mapped")
        << ", a child of the root; WM_S0 " << (selectionOwned ? "had" : "had no") << " owner"
        << "; openbox wrote: \"" << readFile(dir_.path() + "/openbox.out")
        << readFile(dir_.path() + "/openbox.err") << "\"";
    throw std::runtime_error(why.str());
}

} // namespace harness
