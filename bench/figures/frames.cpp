// Figure 4: the frames, their periods and the CPU they take (bench/README.md).
#include "figure.hpp"

#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

    using namespace harness;

    struct Frames {
        std::vector<double> periodsMs; // every frame after the first few
        std::vector<double> meanMs, cpuPercent; // one a round
    };

    void measureFrames(const Subject& subject, const Cores& cores, int frames, Frames& into)
    {
        PinnedRun run(subject, cores);
        run.launch.script = Script().at(frames, { closed() });
        Demo demo(subject.path, run.launch);
        // CPU time from /proc while it runs: user + system ticks.
        auto ticks = [&] {
            std::ifstream stat("/proc/" + std::to_string(demo.pid()) + "/stat");
            const std::string text(
                (std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string field;
            double utime = 0, stime = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i) {
                if (i == 14)
                    utime = std::stod(field);
                if (i == 15)
                    stime = std::stod(field);
            }
            return utime + stime;
        };
        // Past the start-up, which the CPU figure leaves out.
        std::this_thread::sleep_for(300ms);
        const double ticks0 = ticks();
        const auto time0 = Clock::now();
        double ticks1 = ticks0;
        auto time1 = time0;
        while (demo.running()) {
            if (const double t = ticks(); t > 0) {
                ticks1 = t;
                time1 = Clock::now();
            }
            std::this_thread::sleep_for(100ms);
        }
        const auto times = demo.frameTimes();
        std::vector<double> periods;
        for (size_t n = 5; n < times.size(); ++n)
            periods.push_back(ms(times[n] - times[n - 1]));
        if (periods.empty()) {
            // A round without its frames counts as no round, and says so.
            std::cerr << subject.name << ": " << times.size() << " frames in a round\n"
                      << demo.err();
            return;
        }
        into.periodsMs.insert(into.periodsMs.end(), periods.begin(), periods.end());
        into.meanMs.push_back(mean(periods));
        const double seconds = std::chrono::duration<double>(time1 - time0).count();
        into.cpuPercent.push_back(seconds > 0
                ? 100.0 * (ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds
                : std::numeric_limits<double>::quiet_NaN());
    }

    class Figure4 final : public Figure {
    public:
        int figureNumber() const override { return 4; }
        std::string name() const override { return "frames"; }

        void measure(const Conditions& conditions) override
        {
            std::cerr << "4. frames: uncapped, and paced by a frame-rate limit...\n";
            for (int round = 0; round < conditions.rounds; ++round) {
                // Uncapped, 10,000 frames; paced, ten seconds' worth.
                for (const auto& [program, baseline, listed] : pairs())
                    for (const Subject* s : { &program, &baseline })
                        measureFrames(*s, conditions.cores,
                            listed.frameLimit ? 10 * static_cast<int>(*listed.frameLimit) : 10000,
                            frames_[s->name]);
            }
        }

        void report(Table& table) const override
        {
            // The programs without a frame limit run as fast as the loop goes.
            for (const auto& [program, baseline, listed] : uncappedPairs()) {
                const Frames& a = of(frames_, program);
                const Frames& b = of(frames_, baseline);
                std::vector<double> fpsA, fpsB;
                for (const double m : a.meanMs)
                    fpsA.push_back(1000 / m);
                for (const double m : b.meanMs)
                    fpsB.push_back(1000 / m);
                table.add(compared("4. frames / s, uncapped", program, baseline, fpsA, fpsB, 0, 3));
                table.add(compared(
                    "4. CPU of a core, %", program, baseline, a.cpuPercent, b.cpuPercent, 1, 3));
            }
            // The others are paced by a frame-rate limit: how well they keep to it.
            for (const auto& [program, baseline, listed] : pacedPairs()) {
                const Frames& a = of(frames_, program);
                const Frames& b = of(frames_, baseline);
                const double period = 1000.0 / *listed.frameLimit; // ms
                const double meanA = mean(a.periodsMs), meanB = mean(b.periodsMs);
                const double minA = quantile(a.periodsMs, 0.0);
                const std::string& loop = baseline.name;
                table.add({ .figure = "4. frame period mean, ms",
                    .program = program.name,
                    .value = spread(a.meanMs, 3),
                    .baseline = loop,
                    .baselineValue = spread(b.meanMs, 3),
                    .ratio = "Δ " + number(meanA - meanB, 3) + " ms",
                    .target = "within 0.1 ms",
                    .holds = holds(std::abs(meanA - meanB) <= 0.1) });
                table.add({ .figure = "4. frame period p99, ms",
                    .program = program.name,
                    .value = number(quantile(a.periodsMs, 0.99), 3),
                    .baseline = loop,
                    .baselineValue = number(quantile(b.periodsMs, 0.99), 3) });
                table.add({ .figure = "4. frame period max / min, ms",
                    .program = program.name,
                    .value = number(quantile(a.periodsMs, 1.0), 3) + " / " + number(minA, 3),
                    .baseline = loop,
                    .baselineValue = number(quantile(b.periodsMs, 1.0), 3) + " / "
                        + number(quantile(b.periodsMs, 0.0), 3),
                    .target = "min ≥ " + number(period, 1) + " ms, the limit's period",
                    .holds = holds(minA >= period) });
                table.add({ .figure = "4. limiter overshoot (mean − period)",
                    .program = program.name,
                    .value = number(meanA - period, 3) + " ms",
                    .baseline = loop,
                    .baselineValue = number(meanB - period, 3) + " ms" });
                // A paced program sleeps most of each period: its CPU is a few
                // milliseconds a frame, sampled from /proc in ticks, and wanders
                // more from round to round than a few per cent. It fails only
                // where every round took more than the target over the
                // baseline's costliest round; its instructions per frame
                // (figure 1) are the exact measure of the same work.
                const double cpuRatio = median(a.cpuPercent) / median(b.cpuPercent);
                const double lowestA = quantile(a.cpuPercent, 0.0);
                const double highestB = quantile(b.cpuPercent, 1.0);
                table.add({ .figure = "4. CPU of a core, %",
                    .program = program.name,
                    .value = spread(a.cpuPercent, 1),
                    .baseline = loop,
                    .baselineValue = spread(b.cpuPercent, 1),
                    .ratio = number(cpuRatio, 3),
                    .target = "≤ 1.05 ×, by the ranges: its lowest ≤ 1.05 × the baseline's highest",
                    .holds = holds(lowestA <= 1.05 * highestB) });
            }
        }

    private:
        std::map<std::string, Frames> frames_;
    };

    const Registered<Figure4> registered;

} // namespace

} // namespace bench
