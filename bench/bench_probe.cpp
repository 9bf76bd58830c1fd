// The benchmark's probe, preloaded after the test probe (harness/probe.cpp)
// into a program being measured. With DEMO_PROBE_DIR set it reads the
// script DIR/script, of whose lines it takes
//   count N M            under callgrind: count from frame N to frame M only
//   trace-keys           journal the key events SFML reads from Xlib
// and journals in DIR/journal, at the first frame, "memory PRIVATE_DIRTY_KIB";
// with trace-keys every key event that Xlib's XCheckIfEvent hands SFML as
// "xkey press|release KEYCODE TIME NS" and, after a key event, the first call
// that finds nothing as "xkey none NS".
#include "preload.hpp"

#include <SFML/Window.hpp>

#include <X11/Xlib.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct BenchProbe {
    bool traceKeys = false;
    long countFrom = -1, countTo = -1;
    long presented = 0;
    std::FILE* journal = nullptr;
};

BenchProbe load()
{
    BenchProbe loaded;
    const char* dir = std::getenv("DEMO_PROBE_DIR");
    if (!dir)
        return loaded;
    loaded.journal
        = harness::preload::readScript(dir, [&](const std::string& verb, std::istream& fields) {
              if (verb == "trace-keys")
                  loaded.traceKeys = true;
              else if (verb == "count")
                  fields >> loaded.countFrom >> loaded.countTo;
          });
    return loaded;
}

BenchProbe& probe()
{
    static BenchProbe instance = load();
    return instance;
}

template<class Function> Function next(const char* symbol)
{
    return harness::preload::next<Function>("bench probe", symbol);
}

// The process's private dirty memory, in KiB, from /proc.
long privateDirtyKiB()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    long total = 0;
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Private_Dirty:", 0) == 0)
            total += std::stol(line.substr(14));
    return total;
}

} // namespace

void sf::Window::display()
{
    static const auto real = next<void (*)(sf::Window*)>("_ZN2sf6Window7displayEv");
    real(this);
    BenchProbe& p = probe();
    // Under callgrind, which runs without instrumenting until then (the
    // start-up is most of a run's cost), count the frames in between: the
    // steady state.
    if (p.presented == p.countFrom) {
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
    }
    if (p.presented == p.countTo) {
        CALLGRIND_DUMP_STATS_AT("steady state");
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    if (p.journal && p.presented == 0) {
        std::fprintf(p.journal, "memory %ld\n", privateDirtyKiB());
        std::fflush(p.journal);
    }
    ++p.presented;
}

// What SFML reads from the X connection: it drops a key release as
// auto-repeat only if the matching press can already be read after it.
using EventPredicate = Bool (*)(Display*, XEvent*, XPointer);

extern "C" Bool XCheckIfEvent(
    Display* display, XEvent* event, EventPredicate predicate, XPointer arg)
{
    using Real = Bool (*)(Display*, XEvent*, EventPredicate, XPointer);
    static const auto real = next<Real>("XCheckIfEvent");
    const Bool found = real(display, event, predicate, arg);
    const BenchProbe& p = probe();
    if (!p.traceKeys || !p.journal)
        return found;
    static bool afterKey = false;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ns = static_cast<long long>(std::chrono::nanoseconds(now).count());
    if (found && (event->type == KeyPress || event->type == KeyRelease)) {
        std::fprintf(p.journal, "xkey %s %u %lu %lld\n",
            event->type == KeyPress ? "press" : "release", event->xkey.keycode, event->xkey.time,
            ns);
        afterKey = true;
    } else if (!found && afterKey) {
        std::fprintf(p.journal, "xkey none %lld\n", ns);
        afterKey = false;
    }
    return found;
}
