// The demo programs as the tests, the benchmark and the tools know them:
// the build's list of programs (programs.tsv, written by CMake from the one
// list in CMakeLists.txt), read once.
#pragma once

#include "shows.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace harness {

struct Program {
    std::string name; // as installed, e.g. "tarnel-square"
    std::string testName; // as a test's name takes it, e.g. "TarnelSquare"
    std::string path; // the program as built
    std::string title; // its window's title
    bool reactsToW = false; // each release of W writes the log line
    Shows shows; // what it shows
    std::vector<std::string> baseline; // the bare loop's options for the same work
    std::vector<std::string> iconSizes; // the sizes its icon is installed in, e.g. "16"
};
void PrintTo(const Program& program, std::ostream* out);

// Every program, in the list's order.
const std::vector<Program>& programs();
// The programs that react to W.
std::vector<Program> keyInputPrograms();
// The program of this name; throws if there is none.
const Program& program(const std::string& name);

} // namespace harness
