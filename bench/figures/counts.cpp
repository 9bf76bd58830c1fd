// Figures 1 and 2: instructions and heap allocations per frame in the steady
// state, counted by callgrind (bench/README.md). They do not depend on time;
// CI holds the programs to them (--gate).
#include "figure.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

namespace bench {

namespace {

    using namespace harness;

    // One callgrind run's result. readCallgrind first sums the dump into these fields and divides
    // by kCountedFrames just before returning.
    struct Counted {
        double instructions = 0; // per frame
        double allocations = 0; // per frame, the whole process
        double ownAllocations = 0; // per frame, called from main itself
    };
    // Both reach the bench probe as "count 5 25". It starts instrumentation after the display()
    // numbered 5 (from 0) and dumps after number 25, so exactly 20 whole frames lie between, and
    // the per-frame divisor must stay equal to that distance.
    constexpr int kWarmFrames = 5, kCountedFrames = 20;

    // Reads callgrind's dump of the counted frames: the instructions, and the
    // calls into the allocator from anywhere and from main.
    Counted readCallgrind(const std::string& path)
    {
        // Operator new is left out here because it gets its memory from malloc: listing it too
        // would count one allocation twice in the process total.
        const std::set<std::string> allocators
            = { "malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign" };
        // For main's own calls the operators do count: when main uses new, the malloc call has
        // operator new as its caller, so only the call to the operator itself shows main.
        const std::set<std::string> fromMain = { "operator new(unsigned long)",
            "operator new[](unsigned long)", "operator new(unsigned long, std::align_val_t)" };
        std::ifstream in(path);
        // Callgrind writes a function's name once and then only its id: "fn=(12) main" stores
        // "main" under "(12)", and a later "fn=(12)" looks it up. Only fn= and cfn= lines feed
        // this map, since files and objects have ids of their own that could collide.
        std::map<std::string, std::string> names; // "(id)" -> name
        std::string caller, callee;
        Counted total;
        for (std::string line; std::getline(in, line);) {
            auto nameOf = [&](const std::string& rest) {
                const size_t close = rest.find(')');
                if (rest.empty() || rest[0] != '(' || close == std::string::npos)
                    return rest;
                const std::string id = rest.substr(0, close + 1);
                // Skips the parenthesis and the space after it. The name must be stored before the
                // lookup below, as the first mention may be the one being read.
                if (close + 1 < rest.size())
                    names[id] = rest.substr(close + 2);
                const std::string name = names[id];
                return name.substr(0, name.find('\'')); // recursion levels: malloc'2
            };
            if (line.starts_with("summary: "))
                total.instructions = std::stod(line.substr(9));
            else if (line.starts_with("fn="))
                caller = nameOf(line.substr(3));
            else if (line.starts_with("cfn="))
                callee = nameOf(line.substr(4));
            else if (line.starts_with("calls=")) {
                // The line depends on the ones before it: fn= set the caller, cfn= the callee.
                // std::stod stops at the space after the call count, so the position that follows
                // is ignored.
                const double calls = std::stod(line.substr(6));
                if (allocators.contains(callee))
                    total.allocations += calls;
                if (caller == "main" && (allocators.contains(callee) || fromMain.contains(callee)))
                    total.ownAllocations += calls;
            }
        }
        // From sums over the dump to values per frame: 40 calls to malloc in the 20 frames become
        // 2.
        total.instructions /= kCountedFrames;
        total.allocations /= kCountedFrames;
        total.ownAllocations /= kCountedFrames;
        return total;
    }

    class Counts final : public Figure {
    public:
        // One object yields the rows of both figures 1 and 2, as a single callgrind run gives both
        // counts; it sorts by the lower number.
        int figureNumber() const override { return 1; }
        std::string name() const override { return "counts"; }
        bool timed() const override { return false; }
        bool gated() const override { return true; }

        // Every round of every subject at once, each under callgrind with its
        // own X server: instruction counts do not depend on what else runs.
        void measure(const Conditions& conditions) override
        {
            std::cerr << "1-2. instructions and allocations per frame (callgrind, "
                      << kCountedFrames << " frames after " << kWarmFrames << ")...\n";
            // Replaces the earlier counts as a whole. report, gate and values only read them, so
            // measure has to run first.
            counted_ = countInstructions(allSubjects(), conditions.countRounds);
        }

        void report(Table& table) const override
        {
            for (const auto& [program, baseline, listed] : pairs()) {
                const auto a = perRound(program, &Counted::instructions);
                const auto b = perRound(baseline, &Counted::instructions);
                Row row = compared("1. instructions / frame", program, baseline, a, b, 0, 4);
                row.target = "≤ 1.05 ×";
                // Medians are compared, so with a baseline of 1,000,000 instructions the program
                // may take up to 1,050,000.
                row.holds = holds(median(a) <= 1.05 * median(b));
                table.add(row);
            }
            table.add({ .figure = "1. instructions / frame",
                .baseline = bareLoop().name,
                .baselineValue = spread(perRound(bareLoop(), &Counted::instructions), 0),
                .target = "the floor" });
            for (const auto& [program, baseline, listed] : pairs()) {
                const auto a = perRound(program, &Counted::allocations);
                const auto b = perRound(baseline, &Counted::allocations);
                Row row
                    = compared("2. allocations / frame (process)", program, baseline, a, b, 2, 3);
                // Only a program with a frame limit is held to a ratio here; for the others the
                // row just informs.
                if (listed.frameLimit) {
                    row.target = "≤ 1.05 ×";
                    row.holds = holds(median(a) <= 1.05 * median(b));
                }
                table.add(row);
                const auto own = perRound(program, &Counted::ownAllocations);
                row = compared("2. allocations / frame (own code), every round", program, baseline,
                    own, perRound(baseline, &Counted::ownAllocations), 2, 3);
                row.ratio = "—";
                row.target = "0";
                // Each round must be zero, not just the median. The check for empty is needed
                // because all_of is true of an empty range, so a program without counts would
                // otherwise pass.
                row.holds = holds(
                    !own.empty() && std::ranges::all_of(own, [](double v) { return v == 0; }));
                table.add(row);
            }
        }

        // A subject whose counts spread more than 1 % over the rounds makes
        // the run invalid: something other than the program's work was counted.
        void gate(Table& table) const override
        {
            for (const Subject& subject : allSubjects()) {
                const auto counts = perRound(subject, &Counted::instructions);
                // No counts at all give 100, which fails the row and avoids dereferencing the end
                // of an empty range. Counts of 1000 and 1020 spread by about 2 % and fail; 1000
                // and 1004 by about 0.4 % and pass.
                const double spreadPercent = counts.empty()
                    ? 100
                    : 100 * (*std::ranges::max_element(counts) - *std::ranges::min_element(counts))
                        / median(counts);
                // At least two rounds are required, since a single one always has a spread of 0.
                table.add({ .figure = "spread of instructions / frame over the rounds, %",
                    .program = subject.name,
                    .value = number(spreadPercent, 3),
                    .target = "≤ 1 (else the run is invalid)",
                    .holds = holds(counts.size() >= 2 && spreadPercent <= 1) });
            }
            report(table);
        }

        // "INSTRUCTIONS / FRAME", "ALLOCATIONS / FRAME".
        std::vector<std::string> values(const Subject& subject) const override
        {
            return { number(median(perRound(subject, &Counted::instructions)), 0),
                number(median(perRound(subject, &Counted::allocations)), 2) };
        }

    private:
        // A figure of the callgrind dumps, one value a round.
        template<class Field>
        std::vector<double> perRound(const Subject& subject, Field field) const
        {
            // Stays empty for a subject that has not been measured; callers must allow for that.
            std::vector<double> values;
            if (const auto found = counted_.find(subject.name); found != counted_.end())
                for (const Counted& c : found->second)
                    values.push_back(c.*field);
            return values;
        }

        static std::map<std::string, std::vector<Counted>> countInstructions(
            const std::vector<Subject>& subjects, int rounds)
        {
            // Declared first so that it is destroyed last: locals go in reverse order, so the
            // programs end before their X servers, and the directory with the dumps outlives both.
            const TempDir dir;
            std::vector<std::unique_ptr<XServer>> servers;
            std::vector<std::pair<const Subject*, std::unique_ptr<Demo>>> runs;
            for (int round = 0; round < rounds; ++round)
                for (const Subject& subject : subjects) {
                    servers.push_back(std::make_unique<XServer>());
                    Script script;
                    script.line("count " + std::to_string(kWarmFrames) + " "
                        + std::to_string(kWarmFrames + kCountedFrames));
                    // The close comes one past the last counted frame, so the dump is written
                    // before the program begins to shut down.
                    script.at(kWarmFrames + kCountedFrames + 1, { closed() });
                    // runs.size() is the index this run is about to get, and the reading loop
                    // below rebuilds the same file name from it. With 3 subjects, the second
                    // round's first run writes callgrind.3.
                    const std::string out
                        = dir.path() + "/callgrind." + std::to_string(runs.size());
                    // Without Mesa's shader cache: its writer thread, run when
                    // valgrind lets it, would count in some rounds and not others.
                    const Launch launch = { .display = servers.back()->display(),
                        .script = script,
                        .preload = { BENCH_PROBE_LIBRARY },
                        .args = subject.args,
                        .wrapper = { "/usr/bin/valgrind", "--tool=callgrind", "--instr-atstart=no",
                            "--callgrind-out-file=" + out },
                        .env = { "MESA_SHADER_CACHE_DISABLE=true" } };
                    // Starts the run without waiting for it, so all are under way before the first
                    // wait below. The stored pointer refers into subjects, which lives for the
                    // whole call.
                    runs.emplace_back(&subject, std::make_unique<Demo>(subject.path, launch));
                }
            std::map<std::string, std::vector<Counted>> counted;
            for (size_t i = 0; i < runs.size(); ++i) {
                const auto& [subject, demo] = runs[i];
                // Waiting in the order of starting keeps each subject's values in round order.
                const ExitStatus status = demo->wait(600s);
                if (!status.success())
                    std::cerr << subject->name << " under callgrind: " << status << "\n"
                              << demo->err();
                // The suffix .1 is the dump the probe asks for at the end of the counted frames;
                // callgrind writes the one at program exit to the name without a suffix. Each run
                // adds an entry, also one whose exit status was reported above.
                counted[subject->name].push_back(
                    readCallgrind(dir.path() + "/callgrind." + std::to_string(i) + ".1"));
            }
            return counted;
        }

        // By subject name, one entry a round.
        std::map<std::string, std::vector<Counted>> counted_;
    };

    // Its constructor adds the figure to the list before main runs. The list is a local static
    // created on first use, so the order in which the files' globals are initialised does not
    // matter.
    const Registered<Counts> registered;

} // namespace

} // namespace bench
