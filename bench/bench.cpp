// Measures what each demo costs next to a bare SFML loop that does the same
// work (bench/baseline.cpp) and prints one Markdown table; bench/README.md
// explains each figure.
// Usage: demo-bench [--rounds N] [--out FILE] [--counts | --held-key | --gate]
//   --counts   only instructions and allocations per frame, one line a subject
//   --held-key only figure 6, W held under load (reproduces SFML's fault)
//   --gate     the figures CI holds the programs to (three rounds of 1 and 2);
//              exit status 1 if one does not hold
#include "measure.hpp"
#include "report.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

using namespace bench;
using namespace std::chrono_literals;

namespace {

struct Options {
    int rounds = 3;
    std::string out = "bench-results.md";
    bool countsOnly = false;
    bool heldKeyOnly = false;
    bool gate = false;
};

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--rounds" && i + 1 < argc) {
            const std::string_view text = argv[++i];
            const auto [end, error] = std::from_chars(text.begin(), text.end(), options.rounds);
            if (error != std::errc() || end != text.end() || options.rounds < 1)
                return std::nullopt;
        } else if (option == "--out" && i + 1 < argc) {
            options.out = argv[++i];
        } else if (option == "--counts") {
            options.countsOnly = true;
        } else if (option == "--held-key") {
            options.heldKeyOnly = true;
        } else if (option == "--gate") {
            options.gate = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Fixed conditions: llvmpipe draws on the program's own thread, and its
// shader cache is warmed by one run of each subject before measuring.
std::string fixConditions(const harness::TempDir& cache, const Cores& cores, int rounds)
{
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("MESA_SHADER_CACHE_DIR", cache.path().c_str(), 1);
    std::cerr << "warming up...\n";
    for (const Subject& s : allSubjects()) {
        Startup ignored;
        measureStartup(s, cores, ignored);
    }
    return "Conditions: LP_NUM_THREADS=0 (llvmpipe draws on the program's thread); shader cache "
           "warm (one run of each subject first); "
        + cores.description + "; " + std::to_string(rounds)
        + " rounds, program and baseline alternating; callgrind counts "
        + std::to_string(kCountedFrames) + " frames after " + std::to_string(kWarmFrames) + ", "
        + std::to_string(std::min(rounds, 2)) + " rounds. Values: median (min–max over rounds).";
}

void measureHeldKeys(const Cores& cores, int rounds, Results& results)
{
    std::cerr << "6. W held under load...\n";
    for (int round = 0; round < rounds; ++round)
        for (const auto& [program, baseline, reactsToW] : keyInputPairs())
            for (const Subject* s : { &program, &baseline })
                measureHeldKey(*s, cores, 20s, results.heldKey[s->name]);
}

void measureTimed(const Cores& cores, int rounds, Results& results)
{
    pinClient(cores);
    std::cerr << "3. key release to log line...\n";
    for (int round = 0; round < rounds; ++round)
        for (const auto& [program, baseline, reactsToW] : keyInputPairs())
            for (const Subject* s : { &program, &baseline }) // ABAB
                measureLatency(*s, cores, 100, results.latency[s->name]);

    std::cerr << "4. frames: uncapped, and at 10 fps...\n";
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [program, baseline, reactsToW] : keyInputPairs())
            for (const Subject* s : { &program, &baseline })
                measureFrames(*s, cores, 10000, results.frames[s->name]);
        for (const auto& [program, baseline, reactsToW] : pacedPairs())
            for (const Subject* s : { &program, &baseline })
                measureFrames(*s, cores, 100, results.frames[s->name]);
    }

    std::cerr << "5. start-up...\n";
    for (int round = 0; round < std::max(rounds, 5); ++round)
        for (const Subject& s : allSubjects())
            measureStartup(s, cores, results.startup[s.name]);
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr
            << "usage: demo-bench [--rounds N] [--out FILE] [--counts | --held-key | --gate]\n";
        return 2;
    }
    const harness::TempDir cache;
    const Cores cores = chooseCores();
    Results results;
    if (options->gate) {
        // Counts only: no warm cache or pinned cores to set up.
        setenv("LP_NUM_THREADS", "0", 1);
        results.counted = countInstructions(allSubjects(), std::max(options->rounds, 3));
        const Table gate = gateTable(results);
        std::cout << gate.markdown();
        return gate.allHold() ? 0 : 1;
    }
    results.conditions = fixConditions(cache, cores, options->rounds);

    if (options->heldKeyOnly) {
        pinClient(cores);
        measureHeldKeys(cores, options->rounds, results);
        std::cout << results.conditions << "\n\n" << heldKeyTable(results).markdown();
        return 0;
    }
    std::cerr << "1-2. instructions and allocations per frame (callgrind, " << kCountedFrames
              << " frames after " << kWarmFrames << ")...\n";
    results.counted = countInstructions(allSubjects(), std::min(options->rounds, 2));
    if (options->countsOnly) {
        std::cout << countsOnly(results);
        return 0;
    }
    measureTimed(cores, options->rounds, results);
    measureHeldKeys(cores, options->rounds, results);

    const std::string report = results.conditions + "\n\n" + tabulate(results).markdown();
    std::cout << report;
    std::ofstream(options->out) << report;
    std::cerr << "written to " << options->out << "\n";
    return 0;
}
