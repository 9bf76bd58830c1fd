// Waiting in the tests and tools: every wait for something to happen goes
// through eventually(), whose timeouts a slow machine stretches with
// DEMO_TEST_TIME_SCALE (a factor, e.g. 3).
#pragma once

#include <chrono>
#include <thread>

namespace harness {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// `timeout` stretched by DEMO_TEST_TIME_SCALE, if set.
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
