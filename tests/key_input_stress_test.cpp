// The key-input demos under load and on their outputs: floods of releases, a
// pipe with and without a reader, an output that takes no line. Nothing may
// be lost unseen, nothing may hang. What all
// three programs share (arguments, closed descriptors, resizes) is tested in
// every_program_test.cpp.
#include "desktop_test.hpp"
#include "key_input_demos.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>

using namespace harness;

namespace {

class KeyInputStress : public DesktopTest<KeyInputDemo> {
protected:
    // The program's window once it shows its start picture; 0 if none comes.
    XWindow shownWindow()
    {
        const XWindow window = desktop.findWindow(GetParam().program.title);
        if (window)
            expectShownAfter(window, 0);
        return window;
    }
    void expectShownAfter(XWindow window, int releases)
    {
        EXPECT_EQ(desktop.mismatchesOnceShown(window, GetParam().pictureAfter(releases)), "");
    }
};

TEST_P(KeyInputStress, TenThousandReleasesInOneDrainAreAllHandled)
{
    Script script;
    script.at(1, std::vector(10000, keyReleased(sf::Keyboard::Key::W)));
    script.at(2, { closed() }).capture({ 1 });
    Demo demo = start({ .script = script });
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_TRUE(demo.out() == logLines(10000)) << "lines: " << demo.lineCount();
    EXPECT_EQ(mismatches(demo.frame(1), GetParam().pictureAfter(10000)), "");
    const auto positions = demo.positions();
    if (GetParam().moves) {
        ASSERT_EQ(positions.size(), 10000u);
        EXPECT_EQ(positions.back(), std::make_pair(100000.0f, 0.0f));
    } else {
        EXPECT_TRUE(positions.empty());
    }
}

TEST_P(KeyInputStress, AThousandRealReleasesAreAllHandled)
{
    const Demo demo = start();
    const XWindow window = shownWindow();
    ASSERT_NE(window, 0u) << demo.err();
    for (int i = 0; i < 1000; ++i)
        desktop.tap("w");
    ASSERT_TRUE(demo.waitForLines(1000, 30s)) << "lines: " << demo.lineCount();
    expectShownAfter(window, 1000);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(demo.out() == logLines(1000));
}

TEST_P(KeyInputStress, ReleasesFollowedByTheCloseRequestAreAllWrittenFirst)
{
    // In one drain, through the probe; then as fast as a desktop can send them.
    {
        SCOPED_TRACE("in one drain");
        std::vector<Event> events(500, keyReleased(sf::Keyboard::Key::W));
        events.push_back(closed());
        Demo demo = start({ .script = Script().at(1, events) });
        EXPECT_EQ(demo.wait(), exitedWith(0));
        EXPECT_TRUE(demo.out() == logLines(500));
    }
    {
        SCOPED_TRACE("on the desktop");
        Demo demo = start();
        const XWindow window = shownWindow();
        ASSERT_NE(window, 0u) << demo.err();
        for (int i = 0; i < 50; ++i)
            desktop.tap("w");
        desktop.requestClose(window);
        EXPECT_EQ(demo.wait(), exitedWith(0));
        EXPECT_EQ(demo.out(), logLines(50));
    }
}

TEST_P(KeyInputStress, APipeGetsEachLineAsTheKeyIsReleased)
{
    Demo demo = start({ .outToPipe = true });
    const XWindow window = shownWindow();
    ASSERT_NE(window, 0u) << demo.err();
    for (int i = 0; i < 3; ++i) {
        desktop.tap("w");
        EXPECT_EQ(demo.readLine(), "Recieved input");
    }
    EXPECT_TRUE(demo.running());
    desktop.requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
}

TEST_P(KeyInputStress, APipeWithoutAReaderEndsItBySigpipe)
{
    Demo demo = start({ .outToPipe = true });
    const XWindow window = shownWindow();
    ASSERT_NE(window, 0u) << demo.err();
    demo.closePipe();
    desktop.tap("w");
    const ExitStatus status = demo.wait(10s);
    EXPECT_FALSE(status.exited) << status;
    EXPECT_EQ(status.signal, SIGPIPE) << status;
}

INSTANTIATE_TEST_SUITE_P(, KeyInputStress, ::testing::ValuesIn(kDemos), nameOfRow<KeyInputDemo>);

// ---- an output that takes no line -----------------------------------------

// A standard output that every write fails on, and the reason it fails.
struct Unwritable {
    const char* name;
    const char* path;
    int flags; // as open(2) takes them
    int error; // the errno a write gets
};
struct KeyInputOnUnwritable : KeyInputDemo {
    Unwritable output;
};

const Unwritable kUnwritable[] = {
    { .name = "DevFull", .path = "/dev/full", .flags = O_WRONLY, .error = ENOSPC },
    { .name = "ReadOnlyDescriptor", .path = "/dev/null", .flags = O_RDONLY, .error = EBADF },
};

std::vector<KeyInputOnUnwritable> everyDemoOnEveryUnwritable()
{
    std::vector<KeyInputOnUnwritable> rows;
    for (const KeyInputDemo& demo : kDemos)
        for (const Unwritable& output : kUnwritable)
            rows.push_back({ demo, output });
    return rows;
}

class KeyInputUnwritable : public DesktopTest<KeyInputOnUnwritable> {
protected:
    Demo start(std::optional<Script> script = {})
    {
        const Unwritable& output = GetParam().output;
        return DesktopTest::start(
            { .script = std::move(script), .outOpened = { { output.path, output.flags } } });
    }
    // As Unix tools say it: "tarnel-square: standard output: No space left on device".
    void expectTheOneMessage(const Demo& demo)
    {
        std::vector<std::string> lines;
        for (const auto& line : demo.errLines())
            if (!isKnownSfmlNoise(line))
                lines.push_back(line);
        const std::string expected = std::string(GetParam().program.name)
            + ": standard output: " + std::strerror(GetParam().output.error);
        EXPECT_EQ(lines, std::vector { expected });
    }
};

TEST_P(KeyInputUnwritable, TheFirstReleaseOfWEndsTheRunWithTheReason)
{
    // A failure reported, not a run that loses every line and ends with 0.
    Demo demo = start();
    const XWindow window = desktop.findWindow(GetParam().program.title);
    ASSERT_NE(window, 0u) << demo.err();
    EXPECT_EQ(desktop.mismatchesOnceShown(window, GetParam().pictureAfter(0)), "");
    desktop.tap("w");
    EXPECT_EQ(demo.wait(10s), exitedWith(EXIT_FAILURE));
    expectTheOneMessage(demo);
}

TEST_P(KeyInputUnwritable, ItEndsAtOnceNotAfterTheOtherReleasesOrTheFrame)
{
    // Three releases in one drain: one message, and frame 1 is never shown.
    Demo demo = start(Script().at(1, std::vector(3, keyReleased(sf::Keyboard::Key::W))));
    EXPECT_EQ(demo.wait(10s), exitedWith(EXIT_FAILURE));
    expectTheOneMessage(demo);
    EXPECT_EQ(demo.framesPresented(), 1);
}

INSTANTIATE_TEST_SUITE_P(, KeyInputUnwritable, ::testing::ValuesIn(everyDemoOnEveryUnwritable()),
    [](const ::testing::TestParamInfo<KeyInputOnUnwritable>& row) {
        return std::string(row.param.program.testName) + "On" + row.param.output.name;
    });

} // namespace
