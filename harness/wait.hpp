// Waiting in the tests and tools: every wait for something to happen goes
// through eventually(), whose timeouts are stretched on a slow machine by
// the factor the test run measured first (the case time-scale, see
// tests/time_scale.cpp), or by DEMO_TEST_TIME_SCALE where it is set (a
// factor, e.g. 3).
#pragma once

#include <chrono>
#include <thread>

namespace harness {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// `timeout` stretched by that factor.
Duration scaled(Duration timeout);

// Checks `condition` every 10 ms until it holds or the (scaled) `timeout`
// has passed; whether it held.
template<class Condition> bool eventually(Condition condition, Duration timeout = 5s)
{
    const auto deadline = Clock::now() + scaled(timeout);
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace harness
