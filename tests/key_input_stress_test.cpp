// The key-input demos under load and on pipes: floods of releases, a pipe
// with and without a reader. Nothing may be lost, nothing may hang. What all
// three programs share (arguments, closed descriptors, resizes) is tested in
// every_program_test.cpp.
#include "desktop_test.hpp"
#include "key_input_demos.hpp"

#include <csignal>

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

} // namespace
