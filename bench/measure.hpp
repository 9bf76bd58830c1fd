// What the benchmark measures and how: its subjects (the demos and the
// baselines they are compared with), the conditions it fixes, statistics,
// and one function a figure. See bench/README.md.
#pragma once

#include "demo.hpp"
#include "desktop.hpp"
#include "program.hpp"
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
    std::string title = "Window";
};

// A program of the list, with the bare loop that does its work and nothing
// else (bench/baseline.cpp with the options the list gives it).
struct Pair {
    Subject program, baseline;
    bool reactsToW; // a key-input demo, uncapped; otherwise paced by a frame-rate limit
};
const std::vector<Pair>& pairs();
std::vector<Pair> keyInputPairs();
std::vector<Pair> pacedPairs();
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

// ---- the figures -------------------------------------------------------------

// 1 and 2: instructions and allocations per frame, by callgrind.
struct Counted {
    double instructions = 0; // per frame
    double allocations = 0; // per frame, the whole process
    double ownAllocations = 0; // per frame, called from main itself
};
constexpr int kWarmFrames = 5, kCountedFrames = 20;
// Every round of every subject at once, each under callgrind with its own X
// server: instruction counts do not depend on what else runs.
std::map<std::string, std::vector<Counted>> countInstructions(
    const std::vector<Subject>& subjects, int rounds);

// 3: key release to log line.
struct Latency {
    std::vector<double> ms;
    int lost = 0;
};
void measureLatency(const Subject& subject, const Cores& cores, int releases, Latency& into);

// 4: the frames, their periods and the CPU they take.
struct Frames {
    std::vector<double> periodsMs; // every frame after the first few
    std::vector<double> meanMs, cpuPercent; // one a round
};
void measureFrames(const Subject& subject, const Cores& cores, int frames, Frames& into);

// 5: start-up.
struct Startup {
    std::vector<double> firstFrameMs, privateDirtyKiB;
};
void measureStartup(const Subject& subject, const Cores& cores, Startup& into);

// 6: a held W under load: the X server's auto-repeat pairs that came through
// as releases, and how SFML read them.
struct HeldKey {
    double minutes = 0; // of W held
    int spurious = 0; // lines written while W was down
    int pairs = 0; // auto-repeat release-press pairs SFML read
    int split = 0; // of them, read with nothing after the release: counted as a release
};
// Holds W for `hold` with two busy loops beside the X server and two beside
// the program, on their cores.
void measureHeldKey(
    const Subject& subject, const Cores& cores, harness::Duration hold, HeldKey& into);

// Everything one run measured, by subject name.
struct Results {
    std::map<std::string, std::vector<Counted>> counted;
    std::map<std::string, Latency> latency;
    std::map<std::string, Frames> frames;
    std::map<std::string, Startup> startup;
    std::map<std::string, HeldKey> heldKey;
    std::string conditions;
};

} // namespace bench
