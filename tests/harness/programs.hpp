// The three demo programs as the tests, the benchmark and the tools know
// them: the one table the others build on.
#pragma once

#include <string>

namespace harness {

struct Program {
    const char* name; // as installed, e.g. "tarnel-square"
    const char* testName; // as a test's name takes it, e.g. "TarnelSquare"
    const char* path; // the program as built
    const char* title; // its window's title
    bool writesLines; // whether it writes lines on standard output (a terminal shows them)
};

inline const Program kWendrel = { .name = "wendrel",
    .testName = "Wendrel",
    .path = WENDREL_PROGRAM,
    .title = "Window",
    .writesLines = false };
inline const Program kTarnelSquare = { .name = "tarnel-square",
    .testName = "TarnelSquare",
    .path = TARNEL_SQUARE_PROGRAM,
    .title = "Window",
    .writesLines = true };
inline const Program kTarnelCircle = { .name = "tarnel-circle",
    .testName = "TarnelCircle",
    .path = TARNEL_CIRCLE_PROGRAM,
    .title = "WINDOW",
    .writesLines = true };

inline const Program kPrograms[] = { kWendrel, kTarnelSquare, kTarnelCircle };

} // namespace harness
