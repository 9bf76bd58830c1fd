// The demo programs as the tests, the benchmark and the tools know them:
// the build's list of programs (programs.tsv, written by CMake from the one
// list in CMakeLists.txt), read once.
#pragma once

#include "shows.hpp"

#include <SFML/Window/Keyboard.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

// A key that a program reacts to: a letter, which SFML numbers alike in
// SFML 2 and 3 and X types by its keysym.
struct Key {
    char letter = 'A'; // as the list names it, e.g. 'W'
    sf::Keyboard::Key code() const;
    std::string keysym() const; // the lower-case letter, e.g. "w"
};

struct Program {
    std::string name; // as installed, e.g. "tarnel-square"
    std::string testName; // as a test's name takes it, e.g. "TarnelSquare"
    std::string path; // the program as built
    std::string source; // its source file
    std::string title; // its window's title
    Shows shows; // what it shows
    std::optional<Key> key; // the key whose releases it answers, if any
    std::string line; // what it writes at each release of its key; "" if nothing
    std::optional<unsigned> frameLimit; // frames a second, where it sets a limit
    std::vector<std::string> baseline; // what the bare loop draws for the same work
    std::vector<std::string> iconSizes; // the sizes its icon is installed in, e.g. "16"

    // Whether it writes on standard output (so its menu entry opens a terminal).
    bool prints() const { return !line.empty(); }
    // What it has written after `releases` of its key: its line as often.
    std::string outputAfter(size_t releases) const;
};
void PrintTo(const Program& program, std::ostream* out);

// Every program, in the list's order.
const std::vector<Program>& programs();
// The programs that react to a key.
std::vector<Program> keyInputPrograms();
// The program of this name; throws if there is none.
const Program& program(const std::string& name);
// The key a test types at a program: its own, or, for one that reacts to
// none, a key that another program answers, which this one must ignore.
Key keyToType(const Program& program);

} // namespace harness
