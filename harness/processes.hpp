// Processes: children that die with the test, temporary folders, commands
// run to their end.
#pragma once

#include "wait.hpp"

#include <optional>
#include <ostream>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harness {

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

// This process's environment for a child: without the variables `unset`
// names, nor those `set` gives a value (NAME=VALUE), then `set`'s.
std::vector<std::string> environmentWith(
    const std::vector<std::string>& set, const std::vector<std::string>& unset = {});

// How to start a child process.
struct Spawn {
    std::vector<std::string> argv = {}, env = {};
    std::string outPath = {}, errPath = {}; // its standard output and error
    int outFd = -1; // if set: standard output is this descriptor instead
    int keepFd = -1; // a descriptor it inherits besides 0, 1 and 2
    std::vector<int> closedDescriptors = {}; // standard descriptors it starts with closed
    std::vector<int> ignoredSignals = {}; // signals it starts with ignored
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

// One core kept busy while it lives, as on a loaded machine, where a program
// and its X server are held up at any point: the test process, what it starts
// from then on and the processes named share that core with a busy loop.
class BusyCore {
public:
    explicit BusyCore(const std::vector<pid_t>& sharers);
    ~BusyCore(); // the test process gets its cores back
    BusyCore(const BusyCore&) = delete;
    BusyCore& operator=(const BusyCore&) = delete;

private:
    cpu_set_t cores_ {};
    Child spinner_;
};

} // namespace harness
