// The one scale factor for the harness's timeouts.
#include "wait.hpp"

#include <cstdlib>
#include <string>

namespace harness {

Duration scaled(Duration timeout)
{
    static const double factor = [] {
        const char* text = std::getenv("DEMO_TEST_TIME_SCALE");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value >= 1.0 ? value : 1.0;
    }();
    return std::chrono::duration_cast<Duration>(timeout * factor);
}

} // namespace harness
