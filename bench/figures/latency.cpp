// Figure 3: key release to log line, on a pipe (bench/README.md).
#include "figure.hpp"

#include <iostream>
#include <map>
#include <thread>

namespace bench {

namespace {

    using namespace harness;

    // The times from a release of the key to its line, and the lines that never came.
    struct Latency {
        // One entry for each release whose line was read; a lost release adds nothing here, so the
        // quantiles describe the answered releases alone.
        std::vector<double> ms;
        int lost = 0;
    };

    // Appends to `into`, so the rounds of a subject pool their samples. A release ends in exactly
    // one of two ways: a time in `ms`, or one more in `lost`.
    void measureLatency(
        const Subject& subject, const Key& key, const Cores& cores, int releases, Latency& into)
    {
        PinnedRun run(subject, cores);
        Desktop desktop(run.server);
        run.launch.outToPipe = true;
        Demo demo(subject.path, run.launch);
        const XWindow window = desktop.findWindow(subject.title);
        if (!window) {
            std::cerr << subject.name << ": no window\n" << demo.err();
            // With no window every release of the round counts as lost, so the row with the target
            // of 0 fails instead of resting on fewer samples.
            into.lost += releases;
            return;
        }
        std::this_thread::sleep_for(500ms);
        for (int i = 0; i < releases; ++i) {
            desktop.press(key.keysym());
            std::this_thread::sleep_for(3ms);
            // The clock is read before the release is sent, so the time includes this client's own
            // sending of it.
            const auto sent = Clock::now();
            desktop.release(key.keysym());
            // A line gets one second to arrive; after that the release is counted as lost and
            // gives no time.
            if (demo.readLine(1s))
                into.ms.push_back(ms(Clock::now() - sent));
            else
                ++into.lost;
            std::this_thread::sleep_for(3ms);
        }
        desktop.requestClose(window);
        demo.wait(10s);
    }

    class Figure3 final : public Figure {
    public:
        int figureNumber() const override { return 3; }
        std::string name() const override { return "latency"; }

        void measure(const Conditions& conditions) override
        {
            std::cerr << "3. key release to log line...\n";
            // Each round adds up to 100 samples a subject: five rounds give up to 500, which the
            // report ranks together.
            for (int round = 0; round < conditions.rounds; ++round)
                for (const auto& [program, baseline, listed] : keyInputPairs())
                    for (const Subject* s : { &program, &baseline }) // ABAB
                        measureLatency(*s, *listed.key, conditions.cores, 100, latency_[s->name]);
        }

        void report(Table& table) const override
        {
            for (const auto& [program, baseline, listed] : keyInputPairs()) {
                const Latency& a = of(latency_, program);
                const Latency& b = of(latency_, baseline);
                // With no samples quantile() gives NaN, and NaN <= 2 is false, so a program that
                // answered nothing misses the p99 target.
                const double p50 = quantile(a.ms, 0.5), p99 = quantile(a.ms, 0.99);
                table.add({ .figure = "3. key → line p50, ms",
                    .program = program.name,
                    .value = number(p50, 3),
                    .baseline = baseline.name,
                    .baselineValue = number(quantile(b.ms, 0.5), 3),
                    .ratio = number(p50 / quantile(b.ms, 0.5), 2) });
                table.add({ .figure = "3. key → line p99, ms",
                    .program = program.name,
                    .value = number(p99, 3),
                    .baseline = baseline.name,
                    .baselineValue = number(quantile(b.ms, 0.99), 3),
                    .ratio = number(p99 / quantile(b.ms, 0.99), 2),
                    .target = "≤ 2 ms",
                    .holds = holds(p99 <= 2) });
                // Lost and answered releases together are all that were tried: 3 lost and 497
                // timed read "3 of 500".
                table.add({ .figure = "3. lines lost",
                    .program = program.name,
                    .value = std::to_string(a.lost) + " of "
                        + std::to_string(a.lost + static_cast<int>(a.ms.size())),
                    .baseline = baseline.name,
                    .baselineValue = std::to_string(b.lost),
                    .target = "0",
                    .holds = holds(a.lost == 0) });
            }
        }

    private:
        // Keyed by subject name; measure() creates an entry on first use, and of() gives an empty
        // one if there is none.
        std::map<std::string, Latency> latency_;
    };

    const Registered<Figure3> registered;

} // namespace

} // namespace bench
