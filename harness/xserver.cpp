// The X servers: Xvfb (with openbox for an Openbox desktop), or Xwayland
// under weston.
#include "xserver.hpp"
#include "internal.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace harness {

using internal::fail;
using internal::readFile;
using internal::stateOf;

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

    std::string proc(pid_t pid, const std::string& file)
    {
        return "/proc/" + std::to_string(pid) + "/" + file;
    }

    // The entries of a folder of /proc, each a number (a process or thread).
    std::vector<pid_t> numbersIn(const std::string& folder)
    {
        std::vector<pid_t> numbers;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
                numbers.push_back(std::stoi(name));
        }
        return numbers;
    }

    std::vector<pid_t> childrenOf(pid_t parent)
    {
        std::vector<pid_t> children;
        for (const pid_t pid : numbersIn("/proc"))
            if (const auto state = stateOf(proc(pid, "stat")); state && state->parent == parent)
                children.push_back(pid);
        return children;
    }

    // A child that is still its parent's program: forked, and it has not
    // (yet) exec'd another. Its program and command line are its parent's;
    // exec changes both (under qemu-user, whose program both are, the
    // command line names the emulated one).
    bool unexeced(pid_t child, pid_t parent)
    {
        const auto state = stateOf(proc(child, "stat"));
        if (!state || state->parent != parent || state->state == 'Z')
            return false;
        std::error_code error;
        const auto program = std::filesystem::read_symlink(proc(child, "exe"), error);
        const std::string commandLine = readFile(proc(child, "cmdline"));
        return !error && !commandLine.empty()
            && program == std::filesystem::read_symlink(proc(parent, "exe"), error) && !error
            && commandLine == readFile(proc(parent, "cmdline"));
    }

    // A process's threads: how many, whether each is asleep, the CPU time
    // they have had, and where in the kernel they wait ("pipe_read,
    // futex_wait_queue").
    struct Threads {
        int count = 0;
        bool asleep = true;
        unsigned long long ticks = 0;
        std::string where;
    };

    Threads threadsOf(pid_t pid)
    {
        Threads threads;
        std::set<std::string> places;
        for (const pid_t thread : numbersIn(proc(pid, "task"))) {
            const std::string task = proc(pid, "task/" + std::to_string(thread) + "/");
            const auto state = stateOf(task + "stat");
            if (!state)
                continue;
            ++threads.count;
            threads.asleep = threads.asleep && state->state == 'S';
            threads.ticks += state->ticks;
            const std::string wchan = readFile(task + "wchan");
            places.insert(
                wchan.empty() || wchan == "0" ? std::string("state ") + state->state : wchan);
        }
        for (const std::string& place : places)
            threads.where += (threads.where.empty() ? "" : ", ") + place;
        if (threads.where.empty())
            threads.where = "none seen";
        return threads;
    }

    std::string childrenDescribed(pid_t parent)
    {
        std::string described;
        for (const pid_t child : childrenOf(parent)) {
            std::string name = readFile(proc(child, "comm"));
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            described += (described.empty() ? "" : ", ") + std::to_string(child) + " ("
                + (unexeced(child, parent)
                        ? "still openbox, never exec'd, its threads in " + threadsOf(child).where
                        : name)
                + ")";
        }
        return described.empty() ? "none" : described;
    }

    // How long a fork that has not exec'd may sleep without using the CPU
    // before it is taken for deadlocked. Between fork and exec the child
    // only closes and opens descriptors: it does not wait for anything, so
    // one that sleeps and gains no CPU time will not go on however long it
    // is given, on a fast machine or a slow one (a busy machine keeps it
    // runnable, not asleep).
    constexpr Duration kNoProgress = 3s;

    // openbox's children that have not exec'd, looked at every quarter
    // second: the first that has stayed so, asleep with no CPU time gained,
    // for kNoProgress.
    class UnexecedChildren {
    public:
        explicit UnexecedChildren(pid_t parent)
            : parent_(parent)
        {
        }

        std::optional<pid_t> stuck()
        {
            const auto now = Clock::now();
            if (now - lastLook_ < 250ms)
                return std::nullopt;
            lastLook_ = now;
            std::map<pid_t, Seen> seen;
            for (const pid_t child : childrenOf(parent_)) {
                if (!unexeced(child, parent_))
                    continue;
                const Threads threads = threadsOf(child);
                const auto before = seen_.find(child);
                if (threads.asleep && before != seen_.end()
                    && before->second.ticks == threads.ticks) {
                    seen[child] = before->second;
                    if (now - before->second.since >= kNoProgress)
                        return child;
                } else {
                    seen[child] = { .since = now, .ticks = threads.ticks };
                }
            }
            seen_ = std::move(seen);
            return std::nullopt;
        }

    private:
        struct Seen {
            Clock::time_point since;
            unsigned long long ticks = 0;
        };
        pid_t parent_;
        Clock::time_point lastLook_ {};
        std::map<pid_t, Seen> seen_;
    };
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
        startOpenbox(options.openbox);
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

void XServer::startOpenbox(const std::string& program)
{
    // openbox runs its --startup command once its start is over, just before
    // its main loop: until then it reads the events that come into a queue of
    // its own, and the loop then sleeps until the next event reaches its
    // socket, so a window mapped during the start may stay unframed. It is
    // ready once that command has made a file. The first start on a system
    // may take a while, as fontconfig's caches are brought up to date for the
    // title bar's font.
    const std::string started = dir_.path() + "/openbox-started";
    Spawn openbox;
    openbox.argv = { program, "--sm-disable", "--startup", "touch '" + started + "'" };
    // Its own home and settings: only the system's configuration applies.
    openbox.env = { "PATH=/usr/bin:/bin", "DISPLAY=" + display_, "HOME=" + dir_.path(),
        "XDG_CONFIG_HOME=" + dir_.path() + "/config" };
    openbox.outPath = dir_.path() + "/openbox.out";
    openbox.errPath = dir_.path() + "/openbox.err";
    windowManager_ = Child(openbox);
    // At its start openbox runs a command (dcop, for KDE's splash screen),
    // and then the --startup one, each in a child it forks, and waits until
    // the child has started it. Under an emulator (qemu-user) the fork of a
    // threaded program may deadlock: the child never starts the command, and
    // openbox waits for ever. Such a child is told in seconds.
    const pid_t pid = windowManager_.pid();
    UnexecedChildren forks(pid);
    std::optional<pid_t> stuck;
    eventually(
        [&] {
            if (access(started.c_str(), F_OK) == 0 || !windowManager_.running())
                return true;
            stuck = forks.stuck();
            return stuck.has_value();
        },
        60s);
    if (access(started.c_str(), F_OK) == 0)
        return;
    // What the harness sees: openbox, its children, what it said.
    std::ostringstream why;
    if (stuck) {
        const Threads threads = threadsOf(*stuck);
        why << "openbox hangs at its start: its child " << *stuck
            << " is still openbox, forked and never exec'd, its " << threads.count
            << " thread(s) asleep (" << threads.where << ") with no CPU time for "
            << std::chrono::duration_cast<std::chrono::seconds>(kNoProgress).count()
            << " s, and openbox waits for it (" << threadsOf(pid).where
            << "); the fork of a threaded program can deadlock so under an emulator "
               "(qemu-user)";
    } else {
        why << "openbox did not run its --startup command within "
            << std::chrono::duration_cast<std::chrono::seconds>(scaled(60s)).count() << " s; ";
        if (windowManager_.running())
            why << "it is still running, its threads in " << threadsOf(pid).where
                << "; its children: " << childrenDescribed(pid);
        else
            why << "it ended with " << windowManager_.wait(0s);
    }
    if (Display* display = XOpenDisplay(display_.c_str())) {
        const bool owned
            = XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != None;
        why << "; WM_S0 " << (owned ? "had" : "had no") << " owner";
        XCloseDisplay(display);
    }
    why << "; openbox wrote: \"" << readFile(dir_.path() + "/openbox.out")
        << readFile(dir_.path() + "/openbox.err") << "\"";
    // Its forks that never started their command are gone with it.
    for (const pid_t child : childrenOf(pid))
        if (unexeced(child, pid))
            kill(child, SIGKILL);
    throw std::runtime_error(why.str());
}

} // namespace harness
