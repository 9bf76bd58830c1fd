// The one scale factor for the harness's timeouts.
#include "wait.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace harness {

// Stretches timeouts by one factor, read on the first call and kept for the process, and runs a
// watchdog thread that ends the process when a case outlives its stretched limit.
Duration scaled(Duration timeout)
{
    // DEMO_TEST_TIME_SCALE if set, else what the tests' first case measured
    // on this machine.
    static const double factor = [] {
        double value = 1.0;
        if (const char* text = std::getenv("DEMO_TEST_TIME_SCALE"))
            value = std::strtod(text, nullptr);
        else
            std::ifstream(DEMO_TIME_SCALE_FILE) >> value;
        // Text that is no number reads as 0 and, like any factor below 1, becomes 1: timeouts are
        // never shortened.
        return value >= 1.0 ? value : 1.0;
    }();
    return std::chrono::duration_cast<Duration>(timeout * factor);
}

Duration CaseLimit::fromEnvironment()
{
    const char* text = std::getenv("DEMO_CASE_LIMIT");
    // Unset, zero, negative or non-numeric text all lead to 120 s.
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 120);
}

CaseLimit::CaseLimit(Duration limit)
{
    const Duration stretched = scaled(limit);
    watch_ = std::thread([this, limit, stretched] {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so an end signalled before this thread got the
        // lock is not missed.
        if (ended_.wait_for(lock, stretched, [this] { return done_; }))
            return;
        // _Exit flushes no stdio buffers, so the case's output would be lost.
        std::fflush(stdout);
        std::fprintf(stderr,
            "the case has not ended in %lld s (%lld s stretched by the time scale): it is taken "
            "for hung\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(stretched).count()),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        std::_Exit(EXIT_FAILURE);
    });
}

CaseLimit::~CaseLimit()
{
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    watch_.join();
}

} // namespace harness
