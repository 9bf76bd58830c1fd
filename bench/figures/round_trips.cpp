// Figure 8: the round trips a program waits for at start before SFML's own
// connection opens (bench/README.md). Counted by the relay, by what the
// program sends and waits for, so they do not depend on time; CI holds the
// programs to them (--gate).
#include "figure.hpp"
#include "relay.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace bench {

namespace {

    using namespace harness;

    // The displays a program starts on. The checks ask together what needs
    // only the connection's set-up and the first two answers (GLX, and the
    // atom of a window manager's record), then what needs those answers:
    // GLX's version and the root's record, together, and then the window the
    // record names. Where no window manager has run, the atom does not
    // exist and there is no record to read.
    struct Setting {
        const char* name; // as the table gives it
        XServerOptions server = {};
        bool record = false; // a live window manager's record on the root
        bool olderGlx = false; // GLX's version answered as 1.2
        std::optional<int> fewest = {}; // the gate: no program waits for more
        bool baselines = true; // the bare loops too (SFML 2.6 and later crash on GLX 1.2)
    };
    const std::vector<Setting>& settings()
    {
        static const std::vector<Setting> all = {
            { .name = "with a window manager's record", .record = true, .fewest = 3 },
            { .name = "without one (no window manager has run)", .fewest = 2 },
            // GLX's list of visuals is asked with the version: it adds no wait.
            { .name = "with a record, on a 16-bit screen (GLX's visuals asked)",
                .server = { .screen = "1280x1024x16", .extraArgs = { "-extension", "Composite" } },
                .record = true },
            // Under SFML 2.5 the vendor request that tells whether SFML can
            // draw with it waits for the version; SFML 2.6 and later cannot,
            // and the program refuses once it has the version.
            { .name = "with a record, GLX said to be 1.2 (under SFML 2.5, its vendor request)",
                .record = true,
                .olderGlx = true,
                .baselines = false },
        };
        return all;
    }

    // One start: the round trips before SFML's connection, and whether the
    // window opened.
    struct Counted {
        int roundTrips = 0;
        bool windowOpened = false;
    };

    // The relay between the subject and its X server counts each connection's
    // round trips until the connection asks for a window or another opens:
    // SFML's is the first that asks for a window, and those before it are the
    // program's own. A program that refuses to start opens none: every
    // connection it made was its own.
    class Start {
    public:
        Start(const Subject& subject, const Setting& setting)
            : server_(setting.server)
        {
            if (setting.record) {
                desktop_ = std::make_unique<Desktop>(server_);
                desktop_->setWindowManagerCheck(Desktop::CheckWindow::Live);
            }
            relay_ = std::make_unique<Relay>(server_);
            relay_->countRoundTrips();
            if (setting.olderGlx)
                relay_->answerGlxVersion(1, 2);
            demo_ = std::make_unique<Demo>(subject.path,
                Launch { .display = relay_->display(),
                    .script = Script().at(2, { closed() }),
                    .args = subject.args });
        }

        Counted finish(const Subject& subject)
        {
            const ExitStatus status = demo_->wait(60s);
            Counted counted;
            for (int c = 0; c < relay_->connections(); ++c) {
                if (relay_->madeAWindow(c)) {
                    counted.windowOpened = status.success();
                    break;
                }
                counted.roundTrips += relay_->roundTrips(c);
            }
            if (!counted.windowOpened && status.success())
                std::cerr << subject.name << ": no window asked for through the relay\n";
            return counted;
        }

    private:
        XServer server_;
        std::unique_ptr<Desktop> desktop_;
        std::unique_ptr<Relay> relay_;
        std::unique_ptr<Demo> demo_;
    };

    // "3" where every round counted the same, else the spread.
    std::string counts(const std::vector<double>& values)
    {
        if (!values.empty() && std::ranges::min(values) == std::ranges::max(values))
            return number(values.front(), 0);
        return spread(values, 0);
    }

    class RoundTrips final : public Figure {
    public:
        int figureNumber() const override { return 8; }
        std::string name() const override { return "round-trips"; }
        bool timed() const override { return false; }
        bool gated() const override { return true; }

        // Every start at once, each with its own X server and relay: what is
        // counted does not depend on what else runs.
        void measure(const Conditions& conditions) override
        {
            std::cerr << "8. round trips before SFML's connection (the relay)...\n";
            const std::vector<Subject> subjects = allSubjects();
            for (int round = 0; round < conditions.countRounds; ++round) {
                std::vector<std::tuple<const Subject*, size_t, std::unique_ptr<Start>>> starts;
                for (size_t s = 0; s < settings().size(); ++s)
                    for (const Subject& subject : subjects)
                        if (settings()[s].baselines || subject.path != BASELINE_PROGRAM)
                            starts.emplace_back(
                                &subject, s, std::make_unique<Start>(subject, settings()[s]));
                for (auto& [subject, s, start] : starts) {
                    const Counted counted = start->finish(*subject);
                    auto& into = counted_[{ subject->name, s }];
                    into.roundTrips.push_back(counted.roundTrips);
                    into.opened.push_back(counted.windowOpened);
                }
            }
        }

        void report(Table& table) const override { rows(table, false); }
        void gate(Table& table) const override { rows(table, true); }

        // "ROUND TRIPS WITH A RECORD", "WITHOUT": the two settings CI holds
        // the programs to.
        std::vector<std::string> values(const Subject& subject) const override
        {
            std::vector<std::string> all;
            for (size_t s = 0; s < settings().size(); ++s)
                if (settings()[s].fewest)
                    all.push_back(counts(of(subject, s).roundTrips));
            return all;
        }

    private:
        struct Runs {
            std::vector<double> roundTrips;
            std::vector<bool> opened;
        };

        const Runs& of(const Subject& subject, size_t setting) const
        {
            static const Runs none;
            const auto found = counted_.find({ subject.name, setting });
            return found == counted_.end() ? none : found->second;
        }

        // The gate's rows are the settings with a target.
        void rows(Table& table, bool gatedOnly) const
        {
            for (size_t s = 0; s < settings().size(); ++s) {
                const Setting& setting = settings()[s];
                if (gatedOnly && !setting.fewest)
                    continue;
                const std::string figure
                    = std::string("8. round trips before SFML's connection, ") + setting.name;
                for (const auto& [program, baseline, listed] : pairs()) {
                    const Runs& a = of(program, s);
                    Row row { .figure = figure, .program = program.name };
                    row.value = counts(a.roundTrips);
                    const bool opened
                        = !a.opened.empty() && std::ranges::all_of(a.opened, std::identity());
                    if (!opened)
                        row.value += ", then refused";
                    if (setting.baselines) {
                        row.baseline = baseline.name;
                        row.baselineValue = counts(of(baseline, s).roundTrips);
                    }
                    if (setting.fewest) {
                        row.target = "≤ " + std::to_string(*setting.fewest);
                        row.holds = holds(opened && !a.roundTrips.empty()
                            && std::ranges::max(a.roundTrips) <= *setting.fewest);
                    }
                    table.add(row);
                }
                if (setting.baselines)
                    table.add({ .figure = figure,
                        .baseline = bareLoop().name,
                        .baselineValue = counts(of(bareLoop(), s).roundTrips),
                        .target = "the floor" });
            }
        }

        std::map<std::pair<std::string, size_t>, Runs> counted_;
    };

    const Registered<RoundTrips> registered;

} // namespace

} // namespace bench
