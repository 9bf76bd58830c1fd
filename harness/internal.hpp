// What the harness's own files share: reading files, reporting failures.
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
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
