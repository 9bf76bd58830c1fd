// Measures what each program costs next to a bare SFML loop that does the
// same work (bench/baseline.cpp) and prints one Markdown table; each figure
// is a file of bench/figures/, and bench/README.md explains them.
// Usage: demo-bench [--rounds N] [--out FILE] [--counts | --figure NAME | --gate]
//   --counts       only the figures that do not depend on time (instructions and
//                  allocations per frame, round trips at start), one line a subject
//   --figure NAME  only the figure of that name (e.g. held-key, the key held under
//                  load, which reproduces SFML's fault; slow-link)
//   --gate         the rows CI holds the programs to: the counts per frame, from two
//                  rounds that must agree, and the round trips at start; exit
//                  status 1 if one does not hold
#include "figure.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace bench {

namespace {
    std::vector<Figure*>& list()
    {
        static std::vector<Figure*> all;
        return all;
    }
} // namespace

void add(Figure& figure)
{
    list().push_back(&figure);
}

std::vector<Figure*> figures()
{
    std::vector<Figure*> sorted = list();
    std::ranges::sort(sorted, {}, &Figure::figureNumber);
    return sorted;
}

} // namespace bench

using namespace bench;

namespace {

struct Options {
    int rounds = 3;
    std::string out = "bench-results.md";
    bool countsOnly = false;
    std::string figure = {}; // only this one, by name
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
        } else if (option == "--figure" && i + 1 < argc) {
            options.figure = argv[++i];
            if (std::ranges::none_of(
                    figures(), [&](const Figure* f) { return f->name() == options.figure; }))
                return std::nullopt;
        } else if (option == "--gate") {
            options.gate = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr
            << "usage: demo-bench [--rounds N] [--out FILE] [--counts | --figure NAME | --gate]\n"
            << "figures:";
        for (const Figure* figure : figures())
            std::cerr << " " << figure->name();
        std::cerr << "\n";
        return 2;
    }
    // llvmpipe draws on the program's own thread, so that one core holds the
    // whole program and counts repeat.
    setenv("LP_NUM_THREADS", "0", 1);
    const Cores cores = chooseCores();
    // Two rounds of counts tell their spread. The gate needs them both: each
    // round counts the same frames, and callgrind repeats its counts to a
    // hundredth of a percent, so a third would only repeat them again.
    const Conditions conditions { .cores = cores,
        .rounds = options->rounds,
        .countRounds = options->gate ? 2 : std::min(options->rounds, 2) };

    // --figure: that one alone; --counts: those that do not depend on time;
    // --gate: those CI holds the programs to; otherwise every figure.
    std::vector<Figure*> chosen;
    for (Figure* figure : figures())
        if (options->countsOnly ? !figure->timed()
                : options->gate ? figure->gated()
                                : options->figure.empty() || figure->name() == options->figure)
            chosen.push_back(figure);

    std::string conditionsText
        = "Conditions: LP_NUM_THREADS=0 (llvmpipe draws on the program's thread); ";
    const harness::TempDir cache;
    const bool timed = std::ranges::any_of(chosen, &Figure::timed);
    if (timed) {
        // A warm shader cache of the run's own for the timed figures.
        setenv("MESA_SHADER_CACHE_DIR", cache.path().c_str(), 1);
        std::cerr << "warming up...\n";
        warmUp(cores);
        conditionsText += "shader cache warm (one run of each subject first); " + cores.description
            + "; " + std::to_string(options->rounds)
            + " rounds, program and baseline alternating; ";
    }
    conditionsText += std::to_string(conditions.countRounds)
        + " rounds of counts. Values: median (min–max over rounds).";

    // The figures that do not depend on time first, then the others pinned.
    for (Figure* figure : chosen)
        if (!figure->timed())
            figure->measure(conditions);
    if (timed)
        pinClient(cores);
    for (Figure* figure : chosen)
        if (figure->timed())
            figure->measure(conditions);

    Table table;
    if (options->countsOnly) {
        for (const Subject& subject : allSubjects()) {
            std::cout << subject.name;
            for (const Figure* figure : chosen)
                for (const std::string& value : figure->values(subject))
                    std::cout << '\t' << value;
            std::cout << '\n';
        }
        return 0;
    }
    if (options->gate) {
        for (const Figure* figure : chosen)
            figure->gate(table);
        std::cout << table.markdown();
        return table.allHold() ? 0 : 1;
    }
    for (const Figure* figure : chosen)
        figure->report(table);
    const std::string report = conditionsText + "\n\n" + table.markdown();
    std::cout << report;
    if (options->figure.empty()) {
        std::ofstream(options->out) << report;
        std::cerr << "written to " << options->out << "\n";
    }
    return 0;
}
