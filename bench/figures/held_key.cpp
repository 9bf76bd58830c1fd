// Figure 6: the key held under load, and how SFML read the X server's repeat
// pairs (bench/README.md).
#include "figure.hpp"

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace bench {

namespace {

    using namespace harness;

    // The X server's auto-repeat pairs that came through as releases.
    struct HeldKey {
        double minutes = 0; // of the key held
        int spurious = 0; // lines written while the key was down
        int pairs = 0; // auto-repeat release-press pairs SFML read
        int split = 0; // of them, read with nothing after the release: counted as a release
    };

    // Holds the key for `hold` with two busy loops beside the X server and two beside
    // the program, on their cores.
    void measureHeldKey(
        const Subject& subject, const Key& key, const Cores& cores, Duration hold, HeldKey& into)
    {
        PinnedRun run(subject, cores);
        Desktop desktop(run.server);
        run.launch.script = Script().line("trace-keys");
        run.launch.preload = { BENCH_PROBE_LIBRARY };
        Demo demo(subject.path, run.launch);
        const XWindow window = desktop.findWindow(subject.title);
        if (!window) {
            std::cerr << subject.name << ": no window\n" << demo.err();
            return;
        }
        std::this_thread::sleep_for(500ms);
        // The load: two busy loops on the X server's core and two on the
        // program's, and beside them two more desktops, each an X server and an
        // uncapped bare loop on those cores. Busy loops alone seldom part the
        // two halves of a repeat pair; X servers and GL clients waking all the
        // time do, as a busy desktop or a parallel test run does.
        std::vector<Child> hogs;
        for (const auto* core : { &cores.server, &cores.server, &cores.program, &cores.program }) {
            Spawn hog { .argv = *core, .outPath = "/dev/null", .errPath = "/dev/null" };
            hog.argv.insert(hog.argv.end(), { "/bin/sh", "-c", "while :; do :; done" });
            hogs.emplace_back(hog);
        }
        const Subject busy {
            .name = "busy loop", .path = BASELINE_PROGRAM, .args = { "--circle" }
        };
        std::vector<std::unique_ptr<PinnedRun>> busyDesktops;
        std::vector<std::unique_ptr<Demo>> busyLoops;
        for (int i = 0; i < 2; ++i) {
            busyDesktops.push_back(std::make_unique<PinnedRun>(busy, cores));
            busyLoops.push_back(std::make_unique<Demo>(busy.path, busyDesktops.back()->launch));
        }
        std::this_thread::sleep_for(500ms);
        desktop.press(key.keysym());
        std::this_thread::sleep_for(hold);
        const size_t spurious = demo.lineCount();
        desktop.release(key.keysym());
        demo.waitForLines(spurious + 1, 5s);
        busyLoops.clear();
        busyDesktops.clear();
        hogs.clear();
        desktop.requestClose(window);
        demo.wait(10s);

        into.minutes += std::chrono::duration<double>(hold).count() / 60;
        into.spurious += static_cast<int>(spurious);
        // A repeat pair is a release followed by a press of the same key and
        // time; split, if a "none" (nothing more to read) came in between.
        const auto keys = demo.journal("xkey");
        for (size_t k = 0; k + 1 < keys.size(); ++k) {
            std::istringstream release(keys[k]);
            std::string kind;
            unsigned code = 0;
            unsigned long time = 0;
            release >> kind >> code >> time;
            if (kind != "release")
                continue;
            const bool split = keys[k + 1].starts_with("none");
            const size_t next = split ? k + 2 : k + 1;
            if (next >= keys.size())
                continue;
            std::istringstream press(keys[next]);
            std::string nextKind;
            unsigned nextCode = 0;
            unsigned long nextTime = 0;
            press >> nextKind >> nextCode >> nextTime;
            if (nextKind == "press" && nextCode == code && nextTime == time) {
                ++into.pairs;
                into.split += split ? 1 : 0;
            }
        }
    }

    class Figure6 final : public Figure {
    public:
        int figureNumber() const override { return 6; }
        std::string name() const override { return "held-key"; }

        void measure(const Conditions& conditions) override
        {
            std::cerr << "6. the key held under load...\n";
            for (int round = 0; round < conditions.rounds; ++round)
                for (const auto& [program, baseline, listed] : keyInputPairs())
                    for (const Subject* s : { &program, &baseline })
                        measureHeldKey(*s, *listed.key, conditions.cores, 20s, heldKey_[s->name]);
        }

        void report(Table& table) const override
        {
            for (const auto& [program, baseline, listed] : keyInputPairs()) {
                const HeldKey& a = of(heldKey_, program);
                const HeldKey& b = of(heldKey_, baseline);
                auto rate = [](const HeldKey& k) {
                    return number(k.spurious / k.minutes, 1) + " (" + std::to_string(k.spurious)
                        + " in " + number(k.minutes, 1) + " min)";
                };
                auto split = [](const HeldKey& k) {
                    return std::to_string(k.split) + " of " + std::to_string(k.pairs);
                };
                table.add({ .figure = "6. key held under load: lines / min",
                    .program = program.name,
                    .value = rate(a),
                    .baseline = baseline.name,
                    .baselineValue = rate(b),
                    // Every such line should be a pair SFML read split: its fault,
                    // which the baseline shares, not the program's.
                    .target = "= pairs read split",
                    .holds = holds(a.spurious == a.split) });
                table.add({ .figure = "6. repeat pairs read split",
                    .program = program.name,
                    .value = split(a),
                    .baseline = baseline.name,
                    .baselineValue = split(b) });
            }
        }

    private:
        std::map<std::string, HeldKey> heldKey_;
    };

    const Registered<Figure6> registered;

} // namespace

} // namespace bench
