// wendrel for two minutes (1200 frames): its memory stays flat after the
// first seconds and every frame checked shows the phase its number says.
#include "wendrel_frames.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace harness;

namespace {

// Resident memory in KiB, from /proc; 0 once the process has gone.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

TEST(WendrelSoak, TwoMinutesWithoutGrowthOrASkippedFrame)
{
    constexpr int kFrames = 1200;
    // Every 37th frame: 37 and 25 share no factor, so the checks go through
    // every phase of the cycle.
    std::vector<int> checked;
    for (int n = 0; n < kFrames; n += 37)
        checked.push_back(n);
    const XServer server;
    Demo demo(WENDREL_PROGRAM,
        { .display = server.display(),
            .script = Script().capture(checked).at(kFrames, { closed() }),
            .args = {} });

    // Memory after the first seconds, when the driver has set itself up, and
    // the most it reaches from then on.
    std::this_thread::sleep_for(10s);
    const long settled = residentKiB(demo.pid());
    long most = settled;
    while (demo.running()) {
        most = std::max(most, residentKiB(demo.pid()));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.framesPresented(), kFrames + 1);
    EXPECT_GT(settled, 0);
    EXPECT_LT(most - settled, 1024)
        << "resident memory grew from " << settled << " KiB to " << most << " KiB";
    RecordProperty("rss_settled_kib", std::to_string(settled));
    RecordProperty("rss_most_kib", std::to_string(most));
    std::cout << "resident memory: " << settled << " KiB after 10 s, at most " << most << " KiB\n";

    for (const int n : checked) {
        SCOPED_TRACE("frame " + std::to_string(n));
        EXPECT_EQ(mismatches(demo.frame(n), ringsInFrame(n)), "");
    }
}

} // namespace
