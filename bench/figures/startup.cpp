// Figure 5: start-up, exec to the first frame, and the memory then (bench/README.md).
#include "figure.hpp"

#include <iostream>
#include <map>

namespace bench {

namespace {

    using namespace harness;

    // One entry in each list for every run that reached its first frame.
    struct Startup {
        std::vector<double> firstFrameMs, privateDirtyKiB;
    };

    void measureStartup(const Subject& subject, const Cores& cores, Startup& into)
    {
        PinnedRun run(subject, cores);
        // The close request at 1 ends the run early, so wait() returns without anyone closing the
        // window.
        run.launch.script = Script().at(1, { closed() });
        run.launch.preload = { BENCH_PROBE_LIBRARY };
        Demo demo(subject.path, run.launch);
        // A run that fails, times out or draws no frame adds nothing, so it can't pull the
        // medians.
        if (!demo.wait(30s).success() || demo.frameTimes().empty()) {
            std::cerr << subject.name << ": no first frame\n" << demo.err();
            return;
        }
        into.firstFrameMs.push_back(
            ms(demo.frameTimes().front() - demo.started().time_since_epoch()));
        const auto memory = demo.journal("memory");
        // Only the first memory entry counts. A run without one is entered as 0 KiB, which keeps
        // the two lists the same length.
        into.privateDirtyKiB.push_back(memory.empty() ? 0.0 : std::stod(memory.front()));
    }

    class Figure5 final : public Figure {
    public:
        int figureNumber() const override { return 5; }
        std::string name() const override { return "startup"; }

        void measure(const Conditions& conditions) override
        {
            std::cerr << "5. start-up...\n";
            // At least five rounds, whatever was asked for: 3 becomes 5, and 8 stays 8.
            for (int round = 0; round < std::max(conditions.rounds, 5); ++round)
                for (const Subject& s : allSubjects())
                    measureStartup(s, conditions.cores, startup_[s.name]);
        }

        void report(Table& table) const override
        {
            for (const auto& [program, baseline, listed] : pairs()) {
                // A subject with no good run gives empty lists, whose medians and ratio are NaN;
                // the row is still added.
                const Startup& a = of(startup_, program);
                const Startup& b = of(startup_, baseline);
                table.add(compared("5. exec → first frame, ms", program, baseline, a.firstFrameMs,
                    b.firstFrameMs, 1, 2));
                table.add(compared("5. private dirty at first frame, KiB", program, baseline,
                    a.privateDirtyKiB, b.privateDirtyKiB, 0, 3));
            }
        }

    private:
        std::map<std::string, Startup> startup_;
    };

    const Registered<Figure5> registered;

} // namespace

} // namespace bench
