// Waiting in the tests and tools: every wait for something to happen goes
// through eventually(), whose timeouts are stretched on a slow machine by
// the factor the test run measured first (the case time-scale, see
// tests/time_scale.cpp), or by DEMO_TEST_TIME_SCALE where it is set (a
// factor, e.g. 3).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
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

// The limit of a test case that runs in a process of its own, from its
// start: past `limit` (scaled), it is taken for hung, says so on standard
// error and ends the process with status 1 (its programs and servers die
// with it). Without a limit given, DEMO_CASE_LIMIT's seconds, else 120 s.
class CaseLimit {
public:
    explicit CaseLimit(Duration limit = fromEnvironment());
    ~CaseLimit();
    CaseLimit(const CaseLimit&) = delete;
    CaseLimit& operator=(const CaseLimit&) = delete;

private:
    static Duration fromEnvironment();
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watch_;
};

} // namespace harness
