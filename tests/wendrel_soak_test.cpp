// wendrel for two minutes (1200 frames): its memory stays flat in the second
// minute and every frame checked shows the phase its number says.
#include "desktop_test.hpp"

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

class WendrelSoak : public DesktopTest<Program> { };

TEST_P(WendrelSoak, TwoMinutesWithoutGrowthOrASkippedFrame)
{
    constexpr int kFrames = 1200;
    // Every 37th frame: 37 and 25 share no factor, so the checks go through
    // every phase of the cycle.
    std::vector<int> checked;
    for (int n = 0; n < kFrames; n += 37)
        checked.push_back(n);
    Demo demo = start({ .script = Script().capture(checked).at(kFrames, { closed() }) });

    // The most resident memory of the first minute, once the driver has set
    // itself up, against the most of the second: a leak grows with the
    // frames, while a library's one-off allocation (SFML 3.1 makes one of
    // 1 MiB some 30 s in) stays in the first minute's figure. The samples
    // are taken by the program's own frames, every fifth from frame 100 on
    // (the first ten seconds, while the driver sets itself up, do not count).
    long firstMinute = 0, secondMinute = 0;
    for (int frame = 100; frame < kFrames; frame += 5) {
        if (!eventually([&] { return demo.framesPresented() > frame; }, 30s))
            break; // ended or stuck: the checks below say which
        long& minute = frame < 600 ? firstMinute : secondMinute;
        minute = std::max(minute, residentKiB(demo.pid()));
    }
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.framesPresented(), kFrames + 1);
    EXPECT_GT(firstMinute, 0);
    EXPECT_GT(secondMinute, 0);
    EXPECT_LT(secondMinute - firstMinute, 1024)
        << "resident memory grew from " << firstMinute << " KiB to " << secondMinute << " KiB";
    RecordProperty("rss_first_minute_kib", std::to_string(firstMinute));
    RecordProperty("rss_second_minute_kib", std::to_string(secondMinute));
    std::cout << "resident memory: at most " << firstMinute << " KiB in the first minute, "
              << secondMinute << " KiB in the second\n";

    for (const int n : checked) {
        SCOPED_TRACE("frame " + std::to_string(n));
        EXPECT_TRUE(matches(demo.frame(n), ringsInFrame(n)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , WendrelSoak, ::testing::Values(program("wendrel")), WendrelSoak::testName);

} // namespace
