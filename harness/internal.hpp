// What the harness's own files share: reading files, reporting failures.
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harness::internal {

// A whole file, or "" where it cannot be opened or read: a file of /proc
// whose process ends between the open and the read fails the read with
// ESRCH, on which libstdc++'s filebuf throws.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    try {
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// What /proc says of a process or of one of its threads (its stat file):
// its state (R running, S asleep, D waiting on a device, Z ended...), its
// parent, and the CPU time it has had, user and system, in clock ticks;
// none where the file cannot be read (the process has ended).
struct ProcessState {
    char state = '?';
    pid_t parent = 0;
    unsigned long long ticks = 0;
};

inline std::optional<ProcessState> stateOf(const std::string& statFile)
{
    // The command's name, in parentheses, may hold anything: the fields
    // follow its last ')'.
    const std::string text = readFile(statFile);
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(end + 1));
    ProcessState state;
    std::string skipped;
    fields >> state.state >> state.parent;
    for (int field = 5; field <= 13; ++field)
        fields >> skipped;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    if (!fields)
        return std::nullopt;
    state.ticks = user + system;
    return state;
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Throws what failed, with errno's text if it is set.
[[noreturn]] inline void fail(const std::string& what)
{
    throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

} // namespace harness::internal
