// The key-input demos under load and on their outputs: floods of releases, a
// pipe with and without a reader, an output that takes no line. Nothing may
// be lost unseen, nothing may hang. What every program shares (arguments,
// closed descriptors, resizes) is tested in every_program_test.cpp.
#include "desktop_test.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>

using namespace harness;

namespace {

class KeyInputStress : public DesktopTest<Program> { };

TEST_P(KeyInputStress, TenThousandReleasesInOneDrainAreAllHandled)
{
    Script script;
    script.at(1, releases(10000));
    script.at(2, { closed() }).capture({ 1 });
    Demo demo = start({ .script = script });
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_TRUE(demo.out() == outputAfter(10000)) << "lines: " << demo.lineCount();
    EXPECT_TRUE(matches(demo.frame(1), program().shows.afterReleases(10000)));
    // What the releases moved, after the start picture.
    const auto positions = demo.positions(0);
    if (const int step = program().shows.step; step > 0) {
        ASSERT_EQ(positions.size(), 10000u);
        EXPECT_EQ(positions.back(), std::make_pair(10000.0f * static_cast<float>(step), 0.0f));
    } else {
        EXPECT_TRUE(positions.empty());
    }
}

TEST_P(KeyInputStress, AThousandRealReleasesAreAllHandled)
{
    const Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    for (int i = 0; i < 1000; ++i)
        typeKey();
    ASSERT_TRUE(demo.waitForLines(1000, 30s)) << "lines: " << demo.lineCount();
    EXPECT_TRUE(showsAfter(demo, window, 1000));
    ASSERT_TRUE(roundTrip(demo));
    EXPECT_TRUE(demo.out() == outputAfter(1000)) << "lines: " << demo.lineCount();
}

TEST_P(KeyInputStress, ReleasesFollowedByTheCloseRequestInOneDrainAreAllWrittenFirst)
{
    std::vector<Event> events = releases(500);
    events.push_back(closed());
    Demo demo = start({ .script = Script().at(1, events) });
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_TRUE(demo.out() == outputAfter(500)) << "lines: " << demo.lineCount();
}

TEST_P(KeyInputStress, ReleasesTypedRightBeforeTheCloseRequestAreAllWrittenFirst)
{
    // As fast as a desktop can send them.
    Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    for (int i = 0; i < 50; ++i)
        typeKey();
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(50));
}

TEST_P(KeyInputStress, APipeGetsEachLineAsTheKeyIsReleased)
{
    Demo demo = start({ .outToPipe = true });
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    for (int i = 0; i < 3; ++i) {
        typeKey();
        EXPECT_EQ(demo.readLine(), program().line);
    }
    EXPECT_TRUE(demo.running());
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
}

TEST_P(KeyInputStress, APipeWithoutAReaderEndsItBySigpipe)
{
    Demo demo = start({ .outToPipe = true });
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    demo.closePipe();
    typeKey();
    const ExitStatus status = demo.wait(10s);
    EXPECT_FALSE(status.exited) << status;
    EXPECT_EQ(status.signal, SIGPIPE) << status;
}

INSTANTIATE_TEST_SUITE_P(
    , KeyInputStress, ::testing::ValuesIn(keyInputPrograms()), KeyInputStress::testName);

// ---- an output that takes no line -----------------------------------------

// A standard output that every write fails on, and the reason it fails.
struct Unwritable {
    const char* name;
    const char* path;
    int flags; // as open(2) takes them
    int error; // the errno a write gets
};
const std::vector<Unwritable> kUnwritable = {
    { .name = "WithStdoutOnDevFull", .path = "/dev/full", .flags = O_WRONLY, .error = ENOSPC },
    { .name = "WithStdoutOnAReadOnlyDescriptor",
        .path = "/dev/null",
        .flags = O_RDONLY,
        .error = EBADF },
};

class KeyInputUnwritable : public DesktopTest<std::tuple<Program, Unwritable>> {
protected:
    Demo start(std::optional<Script> script = {})
    {
        const Unwritable& output = testCase();
        return DesktopTest::start(
            { .script = std::move(script), .outOpened = { { output.path, output.flags } } });
    }
    // As Unix tools say it: "tarnel-square: standard output: No space left on device".
    void expectTheOneMessage(const Demo& demo)
    {
        EXPECT_EQ(unexpectedErrLines(demo),
            std::vector {
                program().name + ": standard output: " + std::strerror(testCase().error) });
    }
};

TEST_P(KeyInputUnwritable, TheFirstReleaseOfItsKeyEndsTheRunWithTheReason)
{
    // A failure reported, not a run that loses every line and ends with 0.
    Demo demo = start();
    ASSERT_NE(shownWindow(demo), 0u);
    typeKey();
    EXPECT_EQ(demo.wait(10s), exitedWith(EXIT_FAILURE));
    expectTheOneMessage(demo);
}

TEST_P(KeyInputUnwritable, ItEndsAtOnceNotAfterTheOtherReleasesOrTheFrame)
{
    // Three releases in one drain: one message, and frame 1 is never shown.
    Demo demo = start(Script().at(1, releases(3)));
    EXPECT_EQ(demo.wait(10s), exitedWith(EXIT_FAILURE));
    expectTheOneMessage(demo);
    EXPECT_EQ(demo.framesPresented(), 1);
}

INSTANTIATE_TEST_SUITE_P(, KeyInputUnwritable, everyOneOn(keyInputPrograms(), kUnwritable),
    KeyInputUnwritable::testName);

} // namespace
