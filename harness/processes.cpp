// Processes: children that die with the test, temporary folders, commands
// run to their end.
#include "processes.hpp"
#include "internal.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

using internal::fail;
using internal::readFile;

// A timed-out status prints both parts: "hung (killed by the harness), killed by signal 9
// (Killed)".
std::ostream& operator<<(std::ostream& out, const ExitStatus& status)
{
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

// Returns as soon as the fork is done, so a failure in the child, such as a path that cannot be
// opened or executed, throws nothing here: it shows later as exit status 127.
Child::Child(const Spawn& spawn)
{
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    std::vector<char*> args, envp;
    // args and envp point into spawn's strings without copying them; execve needs both lists to
    // end with a null pointer.
    for (const auto& a : spawn.argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : spawn.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0)
        fail("fork");
    if (pid_ == 0) {
        // Die with the test process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent ended between fork and prctl, the death signal would never come; the
        // child then has another parent, which the pid taken before the fork gives away.
        if (getppid() != parent)
            _exit(127);
        // As a shell starts a program: SIGPIPE ends it and no signal is
        // blocked, whatever the tests do; ignored only what the spawn asks.
        signal(SIGPIPE, SIG_DFL);
        for (const int ignored : spawn.ignoredSignals)
            signal(ignored, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = open("/dev/null", O_RDONLY);
        const int out = spawn.outFd >= 0
            ? spawn.outFd
            : open(spawn.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(spawn.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Closes the descriptors opened above along with those inherited from the test; their
        // copies at 0, 1 and 2 stay. With keepFd at -1 none is spared.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != spawn.keepFd)
                close(fd);
        // Comes after dup2, which would open 0, 1 and 2 again.
        for (const int fd : spawn.closedDescriptors)
            close(fd);
        // Does not search PATH, so argv[0] must be a path; it returns only on failure.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_)
    , status_(other.status_)
{
    other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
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
    if (pid_ > 0 && !status_)
        stop();
}

// Also reaps: the first call to find the child gone stores its status, and from then on status_
// answers, since the pid may by then belong to another process.
bool Child::running()
{
    if (pid_ <= 0 || status_)
        return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        // A child that calls exit(3) gives exited true, code 3, signal 0; one ended by SIGTERM
        // gives exited false, code 0, signal 15.
        status_ = ExitStatus { .exited = WIFEXITED(raw),
            .code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 0,
            .signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0,
            .timedOut = false };
        return false;
    }
    return true;
}

ExitStatus Child::wait(Duration timeout)
{
    eventually([&] { return !running(); }, timeout);
    // Still no status means that the time ran out. SIGKILL cannot be caught or ignored, so waitpid
    // may block here; it also clears the zombie.
    if (!status_) {
        kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        status_ = ExitStatus { .exited = false, .code = 0, .signal = SIGKILL, .timedOut = true };
    }
    return *status_;
}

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
    // An empty TMPDIR counts as unset. mkdtemp writes the name it chose over the Xs in place, so
    // pattern is the real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/demo-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        fail("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_))
{
    other.path_.clear();
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    // Kept for a look when asked, and said where: KEEP_TEST_FILES=1.
    if (std::getenv("KEEP_TEST_FILES")) {
        std::fprintf(stderr, "kept: %s\n", path_.c_str());
        return;
    }
    // Without an error_code remove_all could throw, and from a destructor that ends the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> environmentWith(
    const std::vector<std::string>& set, const std::vector<std::string>& unset)
{
    std::vector<std::string> prefixes;
    for (const std::string& name : unset)
        prefixes.push_back(name + "=");
    // Keeping the '=' makes "PATH=" miss "PATH_X=1". An entry of set needs its '=': without one,
    // npos + 1 is 0 and the empty prefix would drop every inherited variable.
    for (const std::string& entry : set)
        prefixes.push_back(entry.substr(0, entry.find('=') + 1));
    std::vector<std::string> env;
    for (char* const* e = environ; *e; ++e) {
        const std::string_view entry = *e;
        if (std::ranges::none_of(
                prefixes, [&](const std::string& p) { return entry.starts_with(p); }))
            env.emplace_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

CommandResult runCommand(const std::vector<std::string>& argv, Duration timeout)
{
    // Declared before child, so destroyed after it; the files are read into the result before
    // either goes.
    const TempDir dir;
    Spawn command;
    command.argv = argv;
    command.outPath = dir.path() + "/out";
    command.errPath = dir.path() + "/err";
    command.env = environmentWith({});
    Child child(command);
    const ExitStatus status = child.wait(timeout);
    return {
        .status = status, .out = readFile(dir.path() + "/out"), .err = readFile(dir.path() + "/err")
    };
}

BusyCore::BusyCore(const std::vector<pid_t>& sharers)
{
    if (sched_getaffinity(0, sizeof cores_, &cores_) != 0)
        fail("sched_getaffinity");
    const int core = sched_getcpu();
    if (core < 0)
        fail("sched_getcpu");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(core), &one);
    for (const pid_t pid : sharers) {
        if (sched_setaffinity(pid, sizeof one, &one) != 0)
            fail("sched_setaffinity");
    }
    // Must come before the spinner starts: a child inherits its parent's affinity, which is what
    // puts the loop on this core.
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        fail("sched_setaffinity");
    spinner_ = Child(Spawn { .argv = { "/bin/sh", "-c", "while :; do :; done" },
        .outPath = "/dev/null",
        .errPath = "/dev/null" });
}

// The sharers' affinity is left as the constructor set it.
BusyCore::~BusyCore()
{
    spinner_.stop();
    sched_setaffinity(0, sizeof cores_, &cores_);
}

} // namespace harness
