// The one scale factor for the harness's timeouts.
#include "wait.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace harness {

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
        return value >= 1.0 ? value : 1.0;
    }();
    return std::chrono::duration_cast<Duration>(timeout * factor);
}

} // namespace harness
