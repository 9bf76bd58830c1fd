/*
 * Turns the collected results into the rows of the printed tables, and into a plain text of the
 * counts. Each add function goes through a list of pairs, looks up the program's and the
 * baseline's values by subject name, and appends rows with a value, a ratio and, where there is a
 * target, whether it holds. The public functions at the end choose which groups go into a table
 * and in what order. The results are only read. Subjects without values give empty lists or zeros,
 * and limits checked against the NaN that follows from an empty list come out as not held.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

    // A figure of the callgrind dumps, one value a round.
    template<class Field>
    std::vector<double> perRound(const Results& results, const Subject& subject, Field field)
    {
        // `field` is a pointer to a member of Counted, so one function serves every counter. The
        // values keep the order of the rounds, which addCounts() relies on. A subject that wasn't
        // counted gives an empty list.
        std::vector<double> values;
        if (const auto found = results.counted.find(subject.name); found != results.counted.end())
            for (const Counted& c : found->second)
                values.push_back(c.*field);
        return values;
    }

    template<class Figures>
    const Figures& of(const std::map<std::string, Figures>& figures, const Subject& subject)
    {
        // A static object, so that the reference returned for a missing subject stays valid; there
        // is one for each type of figures.
        static const Figures none;
        const auto found = figures.find(subject.name);
        return found == figures.end() ? none : found->second;
    }

    // A row of a figure measured once a round, program against baseline:
    // their medians (and ranges) and the ratio of the medians.
    Row compared(const std::string& figure, const Subject& program, const Subject& baseline,
        const std::vector<double>& a, const std::vector<double>& b, int digits, int ratioDigits)
    {
        // The two lists may differ in length, since each is reduced to its median before they
        // meet.
        return { .figure = figure,
            .program = program.name,
            .value = spread(a, digits),
            .baseline = baseline.name,
            .baselineValue = spread(b, digits),
            .ratio = number(median(a) / median(b), ratioDigits) };
    }

    // Figures 1 and 2: each program's instructions per frame against its
    // baseline's, as the median of the rounds' ratios (program and baseline
    // run in the same round), and its allocations per frame.
    void addCounts(const Results& results, Table& table)
    {
        for (const auto& [program, baseline, reactsToW] : pairs()) {
            const auto a = perRound(results, program, &Counted::instructions);
            const auto b = perRound(results, baseline, &Counted::instructions);
            // Entry i of both lists must come from the same round. Program counts of 105 and 220
            // against 100 and 200 give ratios of 1.05 and 1.10, and a median of 1.075. If one list
            // is shorter, the surplus of the other is left out.
            std::vector<double> ratios;
            for (size_t i = 0; i < a.size() && i < b.size(); ++i)
                ratios.push_back(a[i] / b[i]);
            // The target is checked on the unrounded ratio: 1.05004 is printed as 1.0500 and still
            // fails. With no ratios it fails as well.
            table.add({ .figure = "1. instructions / frame",
                .program = program.name,
                .value = spread(a, 0),
                .baseline = baseline.name,
                .baselineValue = spread(b, 0),
                .ratio = number(median(ratios), 4),
                .target = "≤ 1.05 ×",
                .holds = holds(!ratios.empty() && median(ratios) <= 1.05) });
        }
        // The bare loop stands in the baseline's column with no program beside it, so there is
        // nothing to hold.
        table.add({ .figure = "1. instructions / frame",
            .baseline = bareLoop().name,
            .baselineValue = spread(perRound(results, bareLoop(), &Counted::instructions), 0),
            .target = "the floor" });
        // A second pass over the pairs, so that all rows of figure 1 come before those of figure
        // 2.
        for (const auto& [program, baseline, reactsToW] : pairs()) {
            const auto a = perRound(results, program, &Counted::allocations);
            const auto b = perRound(results, baseline, &Counted::allocations);
            const bool targeted = !reactsToW;
            // The check multiplies the baseline instead of dividing by it, so it still works if
            // the baseline allocates nothing: 0 against 0 holds, although the printed ratio is
            // NaN.
            table.add({ .figure = "2. allocations / frame (process)",
                .program = program.name,
                .value = spread(a, 2),
                .baseline = baseline.name,
                .baselineValue = spread(b, 2),
                .ratio = number(median(a) / median(b), 3),
                .target = targeted ? "≤ 1.05 ×" : "—",
                .holds = targeted ? holds(median(a) <= 1.05 * median(b)) : "—" });
            // Every round has to be 0, not just the median: 0, 0 and 0.02 have a median of 0 but
            // fail. all_of() is true for an empty list, hence the check that there are rounds at
            // all.
            const auto own = perRound(results, program, &Counted::ownAllocations);
            table.add({ .figure = "2. allocations / frame (own code), every round",
                .program = program.name,
                .value = spread(own, 2),
                .baseline = baseline.name,
                .baselineValue = spread(perRound(results, baseline, &Counted::ownAllocations), 2),
                .target = "0",
                .holds = holds(
                    !own.empty() && std::ranges::all_of(own, [](double v) { return v == 0; })) });
        }
    }

    void addLatency(const Results& results, Table& table)
    {
        for (const auto& [program, baseline, reactsToW] : keyInputPairs()) {
            const Latency& a = of(results.latency, program);
            const Latency& b = of(results.latency, baseline);
            // Ranked over all the samples of a subject together. With 200 of them p99 is at
            // position 197.01, just above the third slowest, so two slow outliers hardly move it.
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
            // A lost release has no time and is missing from the quantiles above, so those rows
            // must be read together with this one.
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

    void addFrames(const Results& results, Table& table)
    {
        // The key-input demos run uncapped by design: as fast as the loop goes.
        for (const auto& [program, baseline, reactsToW] : keyInputPairs()) {
            const Frames& a = of(results.frames, program);
            const Frames& b = of(results.frames, baseline);
            // Each round's mean frame time becomes a rate, 4 ms giving 250 frames a second, and
            // only then are the median and range taken. The longest mean time is therefore the low
            // end of the range.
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
        for (const auto& [program, baseline, reactsToW] : pacedPairs()) {
            const Frames& a = of(results.frames, program);
            const Frames& b = of(results.frames, baseline);
            // Means over the single periods, used for the difference and the overshoot; the row's
            // two values are medians of `meanMs` instead, so their difference need not equal the Δ
            // shown.
            const double meanA = mean(a.periodsMs), meanB = mean(b.periodsMs);
            // The quantile at 0 is the minimum, and unlike min_element() it can be asked of an
            // empty list.
            const double minA = quantile(a.periodsMs, 0.0);
            const std::string& loop = baseline.name;
            // The gap counts in both directions: means of 100.08 and 100.02 are 0.06 ms apart and
            // hold, while a program 0.2 ms faster than its baseline fails.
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
            // A single period under 100 ms is enough to fail, and the check uses the unrounded
            // value: 99.9996 is printed as 100.000 and fails.
            table.add({ .figure = "4. frame period max / min, ms",
                .program = program.name,
                .value = number(quantile(a.periodsMs, 1.0), 3) + " / " + number(minA, 3),
                .baseline = loop,
                .baselineValue = number(quantile(b.periodsMs, 1.0), 3) + " / "
                    + number(quantile(b.periodsMs, 0.0), 3),
                .target = "min ≥ 100 ms",
                .holds = holds(minA >= 100) });
            // The 100 ms here and in the row above are fixed, not derived from the program's
            // limit, so they fit a limit of 10 frames a second; a paced program with another limit
            // would need its own period.
            table.add({ .figure = "4. limiter overshoot (mean − 100 ms)",
                .program = program.name,
                .value = number(meanA - 100, 3) + " ms",
                .baseline = loop,
                .baselineValue = number(meanB - 100, 3) + " ms" });
            // Computed once, so that the ratio shown and the one checked are the same.
            const double cpuRatio = median(a.cpuPercent) / median(b.cpuPercent);
            table.add({ .figure = "4. CPU of a core, %",
                .program = program.name,
                .value = spread(a.cpuPercent, 1),
                .baseline = loop,
                .baselineValue = spread(b.cpuPercent, 1),
                .ratio = number(cpuRatio, 3),
                .target = "≤ 1.05 ×",
                .holds = holds(cpuRatio <= 1.05) });
        }
    }

    // Neither row has a target: they are there for comparison and can't fail the table.
    void addStartup(const Results& results, Table& table)
    {
        for (const auto& [program, baseline, reactsToW] : pairs()) {
            const Startup& a = of(results.startup, program);
            const Startup& b = of(results.startup, baseline);
            table.add(compared("5. exec → first frame, ms", program, baseline, a.firstFrameMs,
                b.firstFrameMs, 1, 2));
            table.add(compared("5. private dirty at first frame, KiB", program, baseline,
                a.privateDirtyKiB, b.privateDirtyKiB, 0, 3));
        }
    }

    void addHeldKey(const Results& results, Table& table)
    {
        for (const auto& [program, baseline, reactsToW] : keyInputPairs()) {
            const HeldKey& a = of(results.heldKey, program);
            const HeldKey& b = of(results.heldKey, baseline);
            // 3 lines in 2 minutes read "1.5 (3 in 2.0 min)". The minutes are a double, so a
            // subject that was never held gives NaN for the rate and not a division trap.
            auto rate = [](const HeldKey& k) {
                return number(k.spurious / k.minutes, 1) + " (" + std::to_string(k.spurious)
                    + " in " + number(k.minutes, 1) + " min)";
            };
            auto split = [](const HeldKey& k) {
                return std::to_string(k.split) + " of " + std::to_string(k.pairs);
            };
            // Only the program's own counts are compared, and they must be equal: a line too many
            // fails, and so does a split pair that wrote no line. Two zeros match.
            table.add({ .figure = "6. W held under load: lines / min",
                .program = program.name,
                .value = rate(a),
                .baseline = baseline.name,
                .baselineValue = rate(b),
                // Every such line should be a pair SFML read split: its fault,
                // which the baseline shares, not the program's.
                .target = "= pairs read split",
                .holds = holds(a.spurious == a.split) });
            // Gives the number of pairs behind the row above: 0 split means little if few pairs
            // were read.
            table.add({ .figure = "6. repeat pairs read split",
                .program = program.name,
                .value = split(a),
                .baseline = baseline.name,
                .baselineValue = split(b) });
        }
    }

} // namespace

// Figure 6 alone, for results in which the other figures may be absent.
Table heldKeyTable(const Results& results)
{
    Table table;
    addHeldKey(results, table);
    return table;
}

// Puts the steadiness of the counts first, for every subject and the bare loop too, because the
// ratios that follow mean little if the counts vary between rounds.
Table gateTable(const Results& results)
{
    Table table;
    for (const Subject& subject : allSubjects()) {
        const auto counts = perRound(results, subject, &Counted::instructions);
        // The range as a percentage of the median: counts of 1000, 1004 and 1008 give 100 × 8 /
        // 1004, about 0.797, and hold. No counts are taken as 100, which fails and avoids
        // dereferencing the end of an empty list.
        const double spreadPercent = counts.empty()
            ? 100
            : 100 * (*std::ranges::max_element(counts) - *std::ranges::min_element(counts))
                / median(counts);
        // At least three rounds are required, since a single round has a spread of 0 and would
        // pass by itself.
        table.add({ .figure = "spread of instructions / frame over the rounds, %",
            .program = subject.name,
            .value = number(spreadPercent, 3),
            .target = "≤ 1 (else the run is invalid)",
            .holds = holds(counts.size() >= 3 && spreadPercent <= 1) });
    }
    addCounts(results, table);
    return table;
}

// The calls follow the numbers of the figures, and rows are added in that order.
Table tabulate(const Results& results)
{
    Table table;
    addCounts(results, table);
    addLatency(results, table);
    addFrames(results, table);
    addStartup(results, table);
    addHeldKey(results, table);
    return table;
}

// One line for each subject, with no heading: name, median instructions per frame as a whole
// number, median allocations per frame with two digits, parted by tabs. A subject without counts
// still gets its line, with NaN in both places, so the number and order of lines depend only on
// allSubjects().
std::string countsOnly(const Results& results)
{
    std::ostringstream out;
    for (const Subject& subject : allSubjects())
        out << subject.name << '\t'
            << number(median(perRound(results, subject, &Counted::instructions)), 0) << '\t'
            << number(median(perRound(results, subject, &Counted::allocations)), 2) << '\n';
    return out.str();
}

} // namespace bench
