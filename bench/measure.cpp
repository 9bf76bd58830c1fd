/*
 * Builds the list of what is measured, fixes where it runs, and turns samples into text. Every
 * pairing starts from pairs(), which is built once from the harness's program list; the narrower
 * lists are filtered copies of it. chooseCores() decides on the cores, and its result is handed to
 * PinnedRun, for the X server and the program, and to pinClient(), for this process. The
 * statistics answer NaN for no samples, so a missing measurement shows up in a row and fails a
 * comparison with a limit.
 */
#include "measure.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iterator>
#include <limits>
#include <numeric>
#include <sched.h>
#include <sstream>

namespace bench {

using namespace harness;

// Built on the first call and kept until the process ends, so references into it stay good.
const std::vector<Pair>& pairs()
{
    static const std::vector<Pair> list = [] {
        std::vector<Pair> rows;
        for (const harness::Program& p : harness::programs()) {
            // What the bare loop draws, and the program's key, line and limit.
            std::vector<std::string> args = p.baseline;
            // Only options that the program has are added: one with the key W and a limit of 10
            // gives its baseline "--key W --limit 10" after the drawing options.
            if (p.key)
                args.insert(args.end(), { "--key", std::string(1, p.key->letter) });
            if (p.prints())
                args.insert(args.end(), { "--line", p.line });
            if (p.frameLimit)
                args.insert(args.end(), { "--limit", std::to_string(*p.frameLimit) });
            // The program itself gets no arguments. The baseline's name includes the program's,
            // because figures file their values by subject name, and baselines sharing a name
            // would be mixed up.
            rows.push_back({ .program = { .name = p.name, .path = p.path, .title = p.title },
                .baseline = { .name = "bare loop as " + p.name,
                    .path = BASELINE_PROGRAM,
                    .args = args,
                    .title = BASELINE_TITLE },
                .listed = p });
        }
        return rows;
    }();
    return list;
}

// Returns copies, so a caller must keep the vector while it uses references into it; a range-for
// over the call does so.
std::vector<Pair> keyInputPairs()
{
    std::vector<Pair> some;
    std::ranges::copy_if(
        pairs(), std::back_inserter(some), [](const Pair& p) { return p.listed.key.has_value(); });
    return some;
}

std::vector<Pair> pacedPairs()
{
    std::vector<Pair> some;
    std::ranges::copy_if(pairs(), std::back_inserter(some),
        [](const Pair& p) { return p.listed.frameLimit.has_value(); });
    return some;
}

// The exact complement of pacedPairs(): each pair is in one of the two.
std::vector<Pair> uncappedPairs()
{
    std::vector<Pair> some;
    std::ranges::copy_if(pairs(), std::back_inserter(some),
        [](const Pair& p) { return !p.listed.frameLimit.has_value(); });
    return some;
}

const Subject& bareLoop()
{
    static const Subject loop {
        .name = "bare loop", .path = BASELINE_PROGRAM, .title = BASELINE_TITLE
    };
    return loop;
}

// Three pairs give seven subjects: each program followed by its baseline, and the bare loop last.
std::vector<Subject> allSubjects()
{
    std::vector<Subject> all;
    for (const Pair& pair : pairs()) {
        all.push_back(pair.program);
        all.push_back(pair.baseline);
    }
    all.push_back(bareLoop());
    return all;
}

// `server` must stay declared before `launch`: members are initialised in that order, and the
// launch asks the running server for its display.
PinnedRun::PinnedRun(const Subject& subject, const Cores& cores)
    : server({ .wrapper = cores.server })
    , launch { .display = server.display(), .args = subject.args, .wrapper = cores.program }
{
}

void warmUp(const Cores& cores)
{
    for (const Subject& subject : allSubjects()) {
        PinnedRun run(subject, cores);
        run.launch.script = Script().at(1, { closed() });
        Demo(subject.path, run.launch).wait(30s);
    }
}

// Divides the medians, and doesn't pair the rounds: medians of 110 and 100 give 1.10 with two
// digits.
Row compared(const std::string& figure, const Subject& program, const Subject& baseline,
    const std::vector<double>& a, const std::vector<double>& b, int digits, int ratioDigits)
{
    return { .figure = figure,
        .program = program.name,
        .value = spread(a, digits),
        .baseline = baseline.name,
        .baselineValue = spread(b, digits),
        .ratio = number(median(a) / median(b), ratioDigits) };
}

// ---- the conditions -------------------------------------------------------

void pinClient(const Cores& cores)
{
    if (cores.client < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(cores.client), &one);
    sched_setaffinity(0, sizeof one, &one);
}

// Picks from the cores this process is allowed to use, not from 0 upwards: if those are 4, 6 and
// 7, the server gets 4, the program 6 and this client 7.
Cores chooseCores()
{
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(static_cast<size_t>(cpu), &set))
            cpus.push_back(cpu);
    auto pin = [](int cpu) {
        return std::vector<std::string> { "/usr/bin/taskset", "-c", std::to_string(cpu) };
    };
    if (cpus.size() >= 3) {
        return { .server = pin(cpus[0]),
            .program = pin(cpus[1]),
            .client = cpus[2],
            .description = "X server on core " + std::to_string(cpus[0]) + ", program on core "
                + std::to_string(cpus[1]) + ", this client on core " + std::to_string(cpus[2])
                + " (of " + std::to_string(cpus.size()) + ")" };
    }
    // With two cores the client shares the server's, which leaves the program a core to itself.
    if (cpus.size() == 2) {
        return { .server = pin(cpus[0]),
            .program = pin(cpus[1]),
            .client = cpus[0],
            .description = "X server and this client on core " + std::to_string(cpus[0])
                + ", program on core " + std::to_string(cpus[1]) + " (of 2)" };
    }
    // Empty wrappers start the commands as they are, and pinClient() takes -1 as nothing to do.
    return { .server = {}, .program = {}, .client = -1, .description = "one core: nothing pinned" };
}

// ---- statistics -------------------------------------------------------------

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // `values` is a copy, so the caller's order, which may be that of the rounds, survives the
    // sort.
    std::ranges::sort(values);
    // Interpolates between neighbours, for q from 0 to 1. The median of 10, 20, 30, 40 is at
    // position 1.5, halfway from 20 to 30: 25. At q = 1 `above` is held to the last index.
    const double position = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<size_t>(std::floor(position));
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below]
        + (values[above] - values[below]) * (position - static_cast<double>(below));
}
double median(const std::vector<double>& values)
{
    return quantile(values, 0.5);
}
double mean(const std::vector<double>& values)
{
    return values.empty()
        ? std::numeric_limits<double>::quiet_NaN()
        : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}
std::string spread(const std::vector<double>& values, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << median(values);
    // The size check also keeps an empty list from being dereferenced. 9, 10, 12 with one digit
    // read "10.0 (9.0–12.0)".
    if (values.size() > 1)
        text << " (" << *std::ranges::min_element(values) << "–"
             << *std::ranges::max_element(values) << ")";
    return text.str();
}
std::string number(double value, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace bench
