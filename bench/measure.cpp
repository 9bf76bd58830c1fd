#include "measure.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <sched.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace bench {

using namespace harness;

const std::vector<Pair>& pairs()
{
    static const std::vector<Pair> list = [] {
        std::vector<Pair> rows;
        for (const harness::Program& p : harness::programs())
            rows.push_back({ .program = { .name = p.name, .path = p.path, .title = p.title },
                .baseline = { .name = "bare loop as " + p.name,
                    .path = BASELINE_PROGRAM,
                    .args = p.baseline },
                .reactsToW = p.reactsToW });
        return rows;
    }();
    return list;
}

std::vector<Pair> keyInputPairs()
{
    std::vector<Pair> some;
    std::ranges::copy_if(pairs(), std::back_inserter(some), &Pair::reactsToW);
    return some;
}

std::vector<Pair> pacedPairs()
{
    std::vector<Pair> some;
    std::ranges::copy_if(
        pairs(), std::back_inserter(some), [](const Pair& p) { return !p.reactsToW; });
    return some;
}

const Subject& bareLoop()
{
    static const Subject loop { .name = "bare loop", .path = BASELINE_PROGRAM };
    return loop;
}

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

namespace {

    // How the timed figures start a subject: on its X server, on its own core.
    Launch pinned(const Subject& subject, const XServer& server, const Cores& cores)
    {
        return { .display = server.display(), .args = subject.args, .wrapper = cores.program };
    }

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

} // namespace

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

// ---- statistics -------------------------------------------------------------

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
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
        ? std::numeric_limits<double>::quiet_NaN()
        : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}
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

// ---- the figures -------------------------------------------------------------

std::map<std::string, std::vector<Counted>> countInstructions(
    const std::vector<Subject>& subjects, int rounds)
{
    const TempDir dir;
    std::vector<std::unique_ptr<XServer>> servers;
    std::vector<std::pair<const Subject*, std::unique_ptr<Demo>>> runs;
    for (int round = 0; round < rounds; ++round)
        for (const Subject& subject : subjects) {
            servers.push_back(std::make_unique<XServer>());
            Script script;
            script.line("count " + std::to_string(kWarmFrames) + " "
                + std::to_string(kWarmFrames + kCountedFrames));
            script.at(kWarmFrames + kCountedFrames + 1, { closed() });
            const std::string out = dir.path() + "/callgrind." + std::to_string(runs.size());
            // Without Mesa's shader cache: its writer thread, run when
            // valgrind lets it, would count in some rounds and not others.
            const Launch launch = { .display = servers.back()->display(),
                .script = script,
                .preload = { BENCH_PROBE_LIBRARY },
                .args = subject.args,
                .wrapper
                = { "/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + out },
                .env = { "MESA_SHADER_CACHE_DISABLE=true" } };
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

void measureLatency(const Subject& subject, const Cores& cores, int releases, Latency& into)
{
    const XServer server({ .wrapper = cores.server });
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

void measureFrames(const Subject& subject, const Cores& cores, int frames, Frames& into)
{
    const XServer server({ .wrapper = cores.server });
    Launch launch = pinned(subject, server, cores);
    launch.script = Script().at(frames, { closed() });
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
    into.periodsMs.insert(into.periodsMs.end(), periods.begin(), periods.end());
    into.meanMs.push_back(mean(periods));
    const double seconds = std::chrono::duration<double>(time1 - time0).count();
    into.cpuPercent.push_back(seconds > 0
            ? 100.0 * (ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds
            : std::numeric_limits<double>::quiet_NaN());
}

void measureStartup(const Subject& subject, const Cores& cores, Startup& into)
{
    const XServer server({ .wrapper = cores.server });
    Launch launch = pinned(subject, server, cores);
    launch.script = Script().at(1, { closed() });
    launch.preload = { BENCH_PROBE_LIBRARY };
    Demo demo(subject.path, launch);
    if (!demo.wait(30s).success() || demo.frameTimes().empty()) {
        std::cerr << subject.name << ": no first frame\n" << demo.err();
        return;
    }
    into.firstFrameMs.push_back(ms(demo.frameTimes().front() - demo.started().time_since_epoch()));
    const auto memory = demo.journal("memory");
    into.privateDirtyKiB.push_back(memory.empty() ? 0.0 : std::stod(memory.front()));
}

void measureHeldKey(const Subject& subject, const Cores& cores, Duration hold, HeldKey& into)
{
    const XServer server({ .wrapper = cores.server });
    Desktop desktop(server);
    Launch launch = pinned(subject, server, cores);
    launch.script = Script().line("trace-keys");
    launch.preload = { BENCH_PROBE_LIBRARY };
    Demo demo(subject.path, launch);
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
    std::vector<std::unique_ptr<XServer>> busyServers;
    std::vector<std::unique_ptr<Demo>> busyLoops;
    for (int i = 0; i < 2; ++i) {
        busyServers.push_back(
            std::make_unique<XServer>(XServerOptions { .wrapper = cores.server }));
        const Subject busy {
            .name = "busy loop", .path = BASELINE_PROGRAM, .args = { "--circle" }
        };
        busyLoops.push_back(
            std::make_unique<Demo>(busy.path, pinned(busy, *busyServers.back(), cores)));
    }
    std::this_thread::sleep_for(500ms);
    desktop.press("w");
    std::this_thread::sleep_for(hold);
    const size_t spurious = demo.lineCount();
    desktop.release("w");
    demo.waitForLines(spurious + 1, 5s);
    busyLoops.clear();
    busyServers.clear();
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

} // namespace bench
