// What the benchmark's figures share: its subjects (the programs and the
// baselines they are compared with), the conditions it fixes, statistics,
// and how a subject is started and a row made. See bench/README.md.
#pragma once

#include "demo.hpp"
#include "desktop.hpp"
#include "program.hpp"
#include "table.hpp"
#include "xserver.hpp"

#include <map>
#include <span>
#include <string>
#include <vector>

namespace bench {

struct Subject {
    std::string name;
    std::string path;
    std::vector<std::string> args = {};
    std::string title = {}; // of its window, by which a figure finds it
};

// A program of the list, with the bare loop that does its work and nothing
// else (bench/baseline.cpp with the options the list gives it).
struct Pair {
    Subject program, baseline;
    harness::Program listed; // what the list says of the program: its key, its limit
};
const std::vector<Pair>& pairs();
std::vector<Pair> keyInputPairs(); // the programs that react to a key
std::vector<Pair> pacedPairs(); // the programs with a frame-rate limit
std::vector<Pair> uncappedPairs(); // the others
// The bare loop with nothing to draw: the floor.
const Subject& bareLoop();
// Every pair's program and baseline, then the bare loop.
std::vector<Subject> allSubjects();

// ---- the conditions -------------------------------------------------------

struct Cores {
    std::vector<std::string> server, program; // taskset wrappers; empty: not pinned
    int client = -1; // the core for this process, if any
    std::string description;
};
Cores chooseCores();
// Pins this process (the X client that types and reads) to its core. Only
// for the timed figures: children inherit it, and callgrind's runs must not.
void pinClient(const Cores& cores);

// ---- statistics -------------------------------------------------------------

double quantile(std::vector<double> values, double q);
double median(const std::vector<double>& values);
double mean(const std::vector<double>& values);
// "median (min–max)" of a figure measured once a round.
std::string spread(const std::vector<double>& values, int digits);
std::string number(double value, int digits);
double ms(harness::Clock::duration d);

// ---- what the figures share --------------------------------------------

// How the timed figures run a subject: on an X server of its own, pinned to
// the server's core, with the subject's start pinned to the program's core;
// a figure adds its script, probes and desktop.
struct PinnedRun {
    PinnedRun(const Subject& subject, const Cores& cores);
    harness::XServer server;
    harness::Launch launch;
};
// Starts every subject once, so that Mesa's shader cache is warm for the timed figures.
void warmUp(const Cores& cores);

// A subject's entry of a figure's values by subject; an empty one if none.
template<class Values>
const Values& of(const std::map<std::string, Values>& values, const Subject& subject)
{
    static const Values none;
    const auto found = values.find(subject.name);
    return found == values.end() ? none : found->second;
}

// A row of a figure measured once a round, program against baseline: their
// medians (and ranges) and the ratio of the medians.
Row compared(const std::string& figure, const Subject& program, const Subject& baseline,
    const std::vector<double>& a, const std::vector<double>& b, int digits, int ratioDigits);

} // namespace bench
