// Measures what each demo costs next to a bare SFML loop (bench/baseline.cpp)
// and prints one Markdown table; see bench/README.md for each figure.
// Usage: demo-bench [--rounds N] [--out FILE]
#include "harness.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <sched.h>
#include <set>
#include <unistd.h>

using namespace harness;

namespace {

struct Subject {
    std::string name;
    std::string path;
    std::vector<std::string> args;
    std::string title = "Window";
};

const Subject kSquare { .name = "tarnel-square", .path = TARNEL_SQUARE_PROGRAM, .args = {} };
const Subject kCircle {
    .name = "tarnel-circle", .path = TARNEL_CIRCLE_PROGRAM, .args = {}, .title = "WINDOW"
};
const Subject kWendrel { .name = "wendrel", .path = WENDREL_PROGRAM, .args = {} };
const Subject kBareLoop { .name = "bare loop", .path = BASELINE_PROGRAM, .args = {} };
const Subject kSquareLoop {
    .name = "bare loop + square", .path = BASELINE_PROGRAM, .args = { "--square", "--log" }
};
const Subject kCircleLoop {
    .name = "bare loop + circle", .path = BASELINE_PROGRAM, .args = { "--circle", "--log" }
};
const Subject kLimitedLoop {
    .name = "bare loop at 10 fps", .path = BASELINE_PROGRAM, .args = { "--limit", "10" }
};

// ---- the conditions -------------------------------------------------------

struct Cores {
    std::vector<std::string> server, program; // taskset wrappers; empty: not pinned
    int client = -1; // the core for this process, if any
    std::string description;
};

// Pins this process (the X client that types and reads) to its core. Only
// for the timed figures: children inherit it, and callgrind's runs must not.
void pinClient(const Cores& cores)
{
    if (cores.client < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(cores.client), &one);
    sched_setaffinity(0, sizeof one, &one);
}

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
    if (cpus.size() == 2) {
        return { .server = pin(cpus[0]),
            .program = pin(cpus[1]),
            .client = cpus[0],
            .description = "X server and this client on core " + std::to_string(cpus[0])
                + ", program on core " + std::to_string(cpus[1]) + " (of 2)" };
    }
    return { .server = {}, .program = {}, .client = -1, .description = "one core: nothing pinned" };
}

// How the timed figures start a subject: on its X server, on its own core.
Launch pinned(const Subject& subject, const XServer& server, const Cores& cores)
{
    Launch launch;
    launch.display = server.display();
    launch.args = subject.args;
    launch.wrapper = cores.program;
    return launch;
}

// ---- statistics -------------------------------------------------------------

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return NAN;
    std::ranges::sort(values);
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
        ? NAN
        : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}
// "median (min–max)" of a figure measured once a round.
std::string spread(const std::vector<double>& values, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << median(values);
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

// ---- 1 and 2: instructions and allocations per frame, by callgrind --------

struct Counted {
    double instructions = 0; // per frame
    double allocations = 0; // per frame, the whole process
    double ownAllocations = 0; // per frame, called from main itself
};

constexpr int kWarmFrames = 5, kCountedFrames = 20;

// Reads callgrind's dump of the counted frames: the instructions, and the
// calls into the allocator from anywhere and from main.
Counted readCallgrind(const std::string& path)
{
    const std::set<std::string> allocators
        = { "malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign" };
    const std::set<std::string> fromMain = { "operator new(unsigned long)",
        "operator new[](unsigned long)", "operator new(unsigned long, std::align_val_t)" };
    std::ifstream in(path);
    std::map<std::string, std::string> names; // "(id)" -> name
    std::string caller, callee;
    Counted total;
    for (std::string line; std::getline(in, line);) {
        auto nameOf = [&](const std::string& rest) {
            const size_t close = rest.find(')');
            if (rest.empty() || rest[0] != '(' || close == std::string::npos)
                return rest;
            const std::string id = rest.substr(0, close + 1);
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
            const double calls = std::stod(line.substr(6));
            if (allocators.contains(callee))
                total.allocations += calls;
            if (caller == "main" && (allocators.contains(callee) || fromMain.contains(callee)))
                total.ownAllocations += calls;
        }
    }
    total.instructions /= kCountedFrames;
    total.allocations /= kCountedFrames;
    total.ownAllocations /= kCountedFrames;
    return total;
}

// Runs every round of every subject at once, each under callgrind with its
// own X server: instruction counts do not depend on what else runs.
std::map<std::string, std::vector<Counted>> countInstructions(
    const std::vector<Subject>& subjects, int rounds)
{
    const TempDir dir;
    std::vector<std::unique_ptr<XServer>> servers;
    std::vector<std::pair<const Subject*, std::unique_ptr<Demo>>> runs;
    for (int round = 0; round < rounds; ++round)
        for (const Subject& subject : subjects) {
            servers.push_back(std::make_unique<XServer>());
            Launch launch;
            launch.display = servers.back()->display();
            launch.args = subject.args;
            launch.script = Script()
                                .count(kWarmFrames, kWarmFrames + kCountedFrames)
                                .at(kWarmFrames + kCountedFrames + 1, { closed() });
            launch.wrapper = { "/usr/bin/valgrind", "--tool=callgrind",
                "--callgrind-out-file=" + dir.path() + "/callgrind."
                    + std::to_string(runs.size()) };
            runs.emplace_back(&subject, std::make_unique<Demo>(subject.path, launch));
        }
    std::map<std::string, std::vector<Counted>> counted;
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& [subject, demo] = runs[i];
        const ExitStatus status = demo->wait(600s);
        if (!status.success())
            std::cerr << subject->name << " under callgrind: " << status << "\n" << demo->err();
        counted[subject->name].push_back(
            readCallgrind(dir.path() + "/callgrind." + std::to_string(i) + ".1"));
    }
    return counted;
}

// ---- 3: key release to log line ----------------------------------------------

struct Latency {
    std::vector<double> ms;
    int lost = 0;
};

void measureLatency(const Subject& subject, const Cores& cores, int releases, Latency& into)
{
    const XServer server(cores.server);
    Desktop desktop(server);
    Launch launch = pinned(subject, server, cores);
    launch.outToPipe = true;
    Demo demo(subject.path, launch);
    const XWindow window = desktop.findWindow(subject.title);
    if (!window) {
        std::cerr << subject.name << ": no window\n" << demo.err();
        into.lost += releases;
        return;
    }
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < releases; ++i) {
        desktop.press("w");
        std::this_thread::sleep_for(3ms);
        const auto sent = Clock::now();
        desktop.release("w");
        if (demo.readLine(1s))
            into.ms.push_back(ms(Clock::now() - sent));
        else
            ++into.lost;
        std::this_thread::sleep_for(3ms);
    }
    desktop.requestClose(window);
    demo.wait(10s);
}

// ---- 4: the frame period at 10 fps ---------------------------------------------

struct Period {
    std::vector<double> periodsMs; // every frame after the first few
    std::vector<double> meanMs, cpuPercent; // one a round
};

constexpr int kPeriodFrames = 60;

void measurePeriod(const Subject& subject, const Cores& cores, Period& into)
{
    const XServer server(cores.server);
    Launch launch = pinned(subject, server, cores);
    launch.script = Script().at(kPeriodFrames, { closed() });
    Demo demo(subject.path, launch);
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
    std::this_thread::sleep_for(1s);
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
    into.periodsMs.insert(into.periodsMs.end(), periods.begin(), periods.end());
    into.meanMs.push_back(mean(periods));
    const double seconds = std::chrono::duration<double>(time1 - time0).count();
    into.cpuPercent.push_back(seconds > 0
            ? 100.0 * (ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds
            : NAN);
}

// ---- 5: start-up -----------------------------------------------------------------

struct Startup {
    std::vector<double> firstFrameMs, privateDirtyKiB;
};

void measureStartup(const Subject& subject, const Cores& cores, Startup& into)
{
    const XServer server(cores.server);
    Launch launch = pinned(subject, server, cores);
    launch.script = Script().at(1, { closed() });
    Demo demo(subject.path, launch);
    if (!demo.wait(30s).success() || demo.frameTimes().empty()) {
        std::cerr << subject.name << ": no first frame\n" << demo.err();
        return;
    }
    into.firstFrameMs.push_back(ms(demo.frameTimes().front() - demo.started().time_since_epoch()));
    into.privateDirtyKiB.push_back(static_cast<double>(demo.privateDirtyAtFirstFrameKiB()));
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    std::string out = "bench-results.md";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--out")
            out = argv[i + 1];
    }

    // Fixed conditions: llvmpipe draws on the program's own thread, and its
    // shader cache is warmed by one run of each subject before measuring.
    setenv("LP_NUM_THREADS", "0", 1);
    const TempDir cache;
    setenv("MESA_SHADER_CACHE_DIR", cache.path().c_str(), 1);
    const Cores cores = chooseCores();
    const std::vector<Subject> all
        = { kSquare, kSquareLoop, kCircle, kCircleLoop, kWendrel, kLimitedLoop, kBareLoop };
    std::cerr << "warming up...\n";
    for (const Subject& s : all) {
        Startup ignored;
        measureStartup(s, cores, ignored);
    }

    std::cerr << "1-2. instructions and allocations per frame (callgrind, " << kCountedFrames
              << " frames after " << kWarmFrames << ")...\n";
    auto counted = countInstructions(all, std::min(rounds, 2));

    pinClient(cores);
    std::cerr << "3. key release to log line...\n";
    std::map<std::string, Latency> latency;
    for (int round = 0; round < rounds; ++round)
        for (const Subject* s : { &kSquare, &kSquareLoop, &kCircle, &kCircleLoop }) // ABAB
            measureLatency(*s, cores, 100, latency[s->name]);

    std::cerr << "4. frame period at 10 fps...\n";
    std::map<std::string, Period> period;
    for (int round = 0; round < rounds; ++round)
        for (const Subject* s : { &kWendrel, &kLimitedLoop })
            measurePeriod(*s, cores, period[s->name]);

    std::cerr << "5. start-up...\n";
    std::map<std::string, Startup> startup;
    for (int round = 0; round < std::max(rounds, 5); ++round)
        for (const Subject& s : all)
            measureStartup(s, cores, startup[s.name]);

    // ---- the table ----
    auto perRound = [&](const std::string& name, auto field) {
        std::vector<double> values;
        for (const Counted& c : counted[name])
            values.push_back(c.*field);
        return values;
    };
    std::ostringstream table;
    table << "| Figure | Program | Program's value | Baseline | Baseline's value | Ratio | Target "
             "| Holds |\n"
          << "|---|---|---|---|---|---|---|---|\n";
    auto row = [&](const std::string& figure, const std::string& program, const std::string& value,
                   const std::string& baseline, const std::string& baseValue,
                   const std::string& ratio, const std::string& target, const std::string& holds) {
        table << "| " << figure << " | " << program << " | " << value << " | " << baseline << " | "
              << baseValue << " | " << ratio << " | " << target << " | " << holds << " |\n";
    };
    const std::pair<const Subject*, const Subject*> pairs[]
        = { { &kSquare, &kSquareLoop }, { &kCircle, &kCircleLoop }, { &kWendrel, &kLimitedLoop } };
    for (const auto& [program, baseline] : pairs) {
        const double a = median(perRound(program->name, &Counted::instructions));
        const double b = median(perRound(baseline->name, &Counted::instructions));
        const bool targeted = program != &kWendrel;
        std::string holds = "—";
        if (targeted)
            holds = a <= 1.05 * b ? "yes" : "**no**";
        row("1. instructions / frame", program->name,
            spread(perRound(program->name, &Counted::instructions), 0), baseline->name,
            spread(perRound(baseline->name, &Counted::instructions), 0), number(a / b, 4),
            targeted ? "≤ 1.05 ×" : "—", holds);
    }
    row("1. instructions / frame", "—", "—", kBareLoop.name,
        spread(perRound(kBareLoop.name, &Counted::instructions), 0), "—", "the floor", "—");
    for (const auto& [program, baseline] : pairs) {
        const double own = median(perRound(program->name, &Counted::ownAllocations));
        row("2. allocations / frame (process)", program->name,
            spread(perRound(program->name, &Counted::allocations), 2), baseline->name,
            spread(perRound(baseline->name, &Counted::allocations), 2), "—", "—", "—");
        row("2. allocations / frame (own code)", program->name, number(own, 2), baseline->name,
            number(median(perRound(baseline->name, &Counted::ownAllocations)), 2), "—", "0",
            own == 0 ? "yes" : "**no**");
    }
    for (const auto& [program, baseline] :
        { std::pair { &kSquare, &kSquareLoop }, std::pair { &kCircle, &kCircleLoop } }) {
        const Latency& a = latency[program->name];
        const Latency& b = latency[baseline->name];
        const double p99 = quantile(a.ms, 0.99);
        row("3. key → line p50, ms", program->name, number(quantile(a.ms, 0.5), 3), baseline->name,
            number(quantile(b.ms, 0.5), 3), number(quantile(a.ms, 0.5) / quantile(b.ms, 0.5), 2),
            "—", "—");
        row("3. key → line p99, ms", program->name, number(p99, 3), baseline->name,
            number(quantile(b.ms, 0.99), 3), number(p99 / quantile(b.ms, 0.99), 2), "≤ 2 ms",
            p99 <= 2 ? "yes" : "**no**");
        row("3. lines lost", program->name,
            std::to_string(a.lost) + " of "
                + std::to_string(a.lost + static_cast<int>(a.ms.size())),
            baseline->name, std::to_string(b.lost), "—", "0", a.lost == 0 ? "yes" : "**no**");
    }
    {
        const Period& a = period[kWendrel.name];
        const Period& b = period[kLimitedLoop.name];
        const double meanA = mean(a.periodsMs), meanB = mean(b.periodsMs);
        const double minA = a.periodsMs.empty() ? NAN : *std::ranges::min_element(a.periodsMs);
        row("4. frame period mean, ms", kWendrel.name, spread(a.meanMs, 3), kLimitedLoop.name,
            spread(b.meanMs, 3), "Δ " + number(meanA - meanB, 3) + " ms", "within 0.1 ms",
            std::abs(meanA - meanB) <= 0.1 ? "yes" : "**no**");
        row("4. frame period p99, ms", kWendrel.name, number(quantile(a.periodsMs, 0.99), 3),
            kLimitedLoop.name, number(quantile(b.periodsMs, 0.99), 3), "—", "—", "—");
        row("4. frame period max / min, ms", kWendrel.name,
            number(quantile(a.periodsMs, 1.0), 3) + " / " + number(minA, 3), kLimitedLoop.name,
            number(quantile(b.periodsMs, 1.0), 3) + " / " + number(quantile(b.periodsMs, 0.0), 3),
            "—", "min ≥ 100 ms", minA >= 100 ? "yes" : "**no**");
        row("4. limiter overshoot (mean − 100 ms)", kWendrel.name, number(meanA - 100, 3) + " ms",
            kLimitedLoop.name, number(meanB - 100, 3) + " ms", "—", "—", "—");
        row("4. CPU of a core, %", kWendrel.name, spread(a.cpuPercent, 1), kLimitedLoop.name,
            spread(b.cpuPercent, 1), number(median(a.cpuPercent) / median(b.cpuPercent), 2), "—",
            "—");
    }
    for (const auto& [program, baseline] : pairs) {
        const Startup& a = startup[program->name];
        const Startup& b = startup[baseline->name];
        row("5. exec → first frame, ms", program->name, spread(a.firstFrameMs, 1), baseline->name,
            spread(b.firstFrameMs, 1), number(median(a.firstFrameMs) / median(b.firstFrameMs), 2),
            "—", "—");
        row("5. private dirty at first frame, KiB", program->name, spread(a.privateDirtyKiB, 0),
            baseline->name, spread(b.privateDirtyKiB, 0),
            number(median(a.privateDirtyKiB) / median(b.privateDirtyKiB), 3), "—", "—");
    }

    std::ostringstream report;
    report << "Conditions: LP_NUM_THREADS=0 (llvmpipe draws on the program's thread); shader cache "
              "warm ("
           << "one run of each subject first); " << cores.description << "; " << rounds
           << " rounds, program and baseline alternating; callgrind counts " << kCountedFrames
           << " frames after " << kWarmFrames << ", " << std::min(rounds, 2)
           << " rounds. Values: median (min–max over rounds).\n\n"
           << table.str();
    std::cout << report.str();
    std::ofstream(out) << report.str();
    std::cerr << "written to " << out << "\n";
    return 0;
}
