// tarnel-square: a 5 x 5 square that turns red and steps 10 pixels right at
// each release of W, on the desktop path (XTEST) and frame by frame (probe).
#include "harness.hpp"

#include <gtest/gtest.h>

using namespace harness;

namespace {

// The whole expected picture: the square at (x, 0) on black.
Image squareAt(int x, Rgb colour) { return rectangleOn(500, 500, { x, 0, 5, 5 }, colour, kBlack); }

// GoogleTest builds a new fixture for each test, so each has an X server of its own. The server is
// a member of the base class: it is up before a derived fixture's members use it and goes down
// after them.
class TarnelSquare : public ::testing::Test {
protected:
    XServer server;

    // Without a script the program runs on real desktop input; with one, the probe feeds it events
    // drain by drain.
    Demo start(std::optional<Script> script = {})
    {
        return Demo(TARNEL_SQUARE_PROGRAM, { server.display(), std::move(script), {} });
    }
};

// ---- the desktop path: real key events and the real close request -------

class TarnelSquareOnDesktop : public TarnelSquare {
protected:
    // The order of these three members matters: the desktop needs the server, and the search for
    // the window needs both the desktop and a program already started.
    Desktop desktop { server };
    Demo demo = start();
    XWindow window = desktop.findWindow("Window");

    // A fatal failure in SetUp keeps the test body from running, so no test sends keys to window
    // 0.
    void SetUp() override { ASSERT_NE(window, 0u) << "no window titled \"Window\"\n" << demo.err(); }

    void expectPicture(const Image& expected)
    {
        // The program draws in its own process, so the window is watched until it matches instead
        // of being read once. The comparison below then reports which pixels differ if it never
        // did.
        const Image shown = desktop.waitForPicture(window, [&](const Image& i) { return i == expected; });
        EXPECT_EQ(shown.mismatches([&](int x, int y) { return expected.at(x, y); }), "");
    }
};

TEST_F(TarnelSquareOnDesktop, OpensA500By500WindowWithAGreenSquareInTheCorner)
{
    EXPECT_EQ(desktop.size(window), std::make_pair(500, 500));
    expectPicture(squareAt(0, kGreen));
    EXPECT_EQ(demo.out(), "");
}

TEST_F(TarnelSquareOnDesktop, EachReleaseOfWLogsTurnsRedAndSteps10Right)
{
    // The log and the position both add up over the run: after release 3 the whole output is three
    // lines and the square is at x = 30.
    for (int releases = 1; releases <= 3; ++releases) {
        SCOPED_TRACE("after release " + std::to_string(releases));
        desktop.tap("w");
        ASSERT_TRUE(demo.waitForLines(static_cast<size_t>(releases)));
        EXPECT_EQ(demo.out(), logLines(static_cast<size_t>(releases)));
        expectPicture(squareAt(10 * releases, kRed));
    }
}

TEST_F(TarnelSquareOnDesktop, HoldingWLogsNothingUntilItIsReleasedOnce)
{
    // No release is sent yet, so a line or a step seen before the release below could only come
    // from the press or its repeats.
    desktop.press("w");
    // Longer than the server's auto-repeat delay: repeats arrive meanwhile.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(demo.out(), "");
    expectPicture(squareAt(0, kGreen));
    desktop.release("w");
    ASSERT_TRUE(demo.waitForLines(1));
    expectPicture(squareAt(10, kRed));
    // The wait for one line ends as soon as that line is there; this pause gives a surplus second
    // line time to show up.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(demo.out(), logLines(1));
}

TEST_F(TarnelSquareOnDesktop, OtherKeysAndPressesChangeNothing)
{
    for (const char* key : { "a", "q", "s", "e", "space", "Return", "Escape", "Up", "F1",
                             "Shift_L", "Control_L", "Alt_L", "Super_L", "KP_8", "1" })
        desktop.tap(key);
    // W is held down here without a release, to show that its press alone neither logs nor moves
    // the square.
    desktop.press("w");
    std::this_thread::sleep_for(200ms);
    expectPicture(squareAt(0, kGreen));
    // W's release comes after every key above: once its line is there, any
    // line of theirs would be there too.
    desktop.release("w");
    ASSERT_TRUE(demo.waitForLines(1));
    EXPECT_EQ(demo.out(), logLines(1));
    expectPicture(squareAt(10, kRed));
}

TEST_F(TarnelSquareOnDesktop, ReleasesWithModifiersHeldStillCount)
{
    const std::vector<std::vector<const char*>> held
        = { { "Shift_L" }, { "Control_L" }, { "Alt_L" }, { "Super_L" }, { "Shift_L", "Control_L", "Alt_L" } };
    size_t releases = 0;
    for (const auto& modifiers : held) {
        SCOPED_TRACE(std::string("holding ") + modifiers.front() + (modifiers.size() > 1 ? " and more" : ""));
        for (const char* modifier : modifiers)
            desktop.press(modifier);
        // W goes down and up while the modifiers are still held; they are let go afterwards, so
        // that the next set starts with none down.
        desktop.tap("w");
        for (const char* modifier : modifiers)
            desktop.release(modifier);
        ASSERT_TRUE(demo.waitForLines(++releases));
    }
    // One release for each of the five sets leaves five lines and the square at x = 50.
    EXPECT_EQ(demo.out(), logLines(releases));
    expectPicture(squareAt(10 * static_cast<int>(releases), kRed));
}

TEST_F(TarnelSquareOnDesktop, CloseRequestEndsTheRunWithStatus0)
{
    desktop.tap("w");
    desktop.tap("w");
    // Both lines are out before the close is requested, so the exact two lines checked after the
    // exit show that closing logs nothing more.
    ASSERT_TRUE(demo.waitForLines(2));
    desktop.requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(2));
    for (const auto& line : demo.errLines())
        EXPECT_TRUE(isKnownSfmlNoise(line)) << "unexpected on stderr: " << line;
}

// ---- frame by frame, through the probe ---------------------------------

TEST_F(TarnelSquare, ReleasesInOneDrainAreAllHandledAndDrawnOnce)
{
    // Drain N comes before frame N: frame 1 shows one release, frame 2 four.
    Demo demo = start(Script()
                          .at(1, { keyReleased(sf::Keyboard::W) })
                          .at(2, std::vector(3, keyReleased(sf::Keyboard::W)))
                          .at(3, { closed() })
                          .capture({ 0, 1, 2 }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(4));
    // Frames 0 to 3: the frame of the drain that closes the window counts too.
    EXPECT_EQ(demo.framesPresented(), 4);
    struct {
        int frame;
        // One release puts the square at 10; three more in a single drain take it to 10 + 3 * 10 =
        // 40, with no frame in between.
        Image picture;
    } const cases[] = { { 0, squareAt(0, kGreen) }, { 1, squareAt(10, kRed) }, { 2, squareAt(40, kRed) } };
    for (const auto& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        const Image shown = demo.frame(c.frame);
        EXPECT_EQ(shown.mismatches([&](int x, int y) { return c.picture.at(x, y); }), "");
    }
}

TEST_F(TarnelSquare, OnlyWReleasesCountWhateverModifiersAreHeld)
{
    // Each of the mask's four bits sets one modifier flag: mask 5, binary 0101, holds Alt and
    // Shift, and mask 0 holds none.
    std::vector<sf::Event> events;
    // Every combination of Alt, Control, Shift and System on a W release.
    for (int mask = 0; mask < 16; ++mask)
        events.push_back(keyReleased(sf::Keyboard::W, mask & 1, mask & 2, mask & 4, mask & 8));
    // Auto-repeat presses, other keys and other kinds of event do nothing.
    const std::vector<sf::Event> ignored = { keyPressed(sf::Keyboard::W),
                                             keyPressed(sf::Keyboard::W),
                                             keyReleased(sf::Keyboard::A),
                                             keyReleased(sf::Keyboard::Q, false, false, true),
                                             keyReleased(sf::Keyboard::Unknown),
                                             textEntered('w'),
                                             mouseMoved(3, 3),
                                             mouseButtonReleased(3, 3),
                                             focusLost(),
                                             focusGained() };
    // The ignored events have a drain and a captured frame to themselves, so a step they caused
    // would show in frame 1, before the 16 real releases move the square to 160.
    Demo demo = start(Script().at(1, ignored).at(2, events).at(3, { closed() }).capture({ 1, 2 }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(16));
    EXPECT_EQ(demo.frame(1), squareAt(0, kGreen));
    EXPECT_EQ(demo.frame(2), squareAt(160, kRed));
}

TEST_F(TarnelSquare, FiftyReleasesTakeTheSquareOutOfViewForGood)
{
    const sf::Event w = keyReleased(sf::Keyboard::W);
    // The drains add up to 49, 50 and 60 releases, which put the square at x = 490, 500 and 600.
    Demo demo = start(Script()
                          .at(1, std::vector(49, w))
                          .at(2, { w })
                          .at(3, std::vector(10, w))
                          .at(4, { closed() })
                          .capture({ 1, 2, 3 }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(60));
    // At x = 490 the square is still wholly in view; from 500 on it is gone.
    EXPECT_EQ(demo.frame(1), squareAt(490, kRed));
    // The last column is 499, so a square that starts at 500 has no pixel left in view. Frame 3,
    // ten steps on, shows that it does not wrap round.
    EXPECT_EQ(demo.frame(2), rectangleOn(500, 500, {}, kBlack, kBlack));
    EXPECT_EQ(demo.frame(3), rectangleOn(500, 500, {}, kBlack, kBlack));
}

TEST_F(TarnelSquare, TheFrameOfTheCloseRequestIsStillPresented)
{
    // The release stands before the close in the same drain, so its line must still be logged.
    Demo demo = start(Script().at(2, { keyReleased(sf::Keyboard::W), closed() }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.framesPresented(), 3); // frames 0, 1 and 2, the closing one
    EXPECT_EQ(demo.out(), logLines(1));
}

TEST_F(TarnelSquare, AWindowThatDidNotOpenIsAFailureWithoutAFrame)
{
    // The script makes the opening fail though the X server is running; the case of no server at
    // all is the next test's.
    Demo demo = start(Script().windowFailsToOpen());
    EXPECT_EQ(demo.wait(), exitedWith(EXIT_FAILURE));
    EXPECT_EQ(demo.framesPresented(), 0);
    EXPECT_EQ(demo.out(), "");
}

// This test uses no fixture, so it starts no X server.
TEST(TarnelSquareWithoutX, NoXServerIsAFailureWithSfmlsMessage)
{
    struct {
        const char* name;
        // An empty optional stands for no DISPLAY at all, which is not the same as one that names
        // a server nobody runs.
        std::optional<std::string> display;
    } const cases[] = { { "no DISPLAY", std::nullopt }, { "a DISPLAY with no server", ":65000" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Demo demo(TARNEL_SQUARE_PROGRAM, { c.display, {}, {} });
        // The time limit turns a hang into a result, and the separate check of timedOut keeps a
        // hang from passing as the expected failure.
        const ExitStatus status = demo.wait(10s);
        EXPECT_FALSE(status.success()) << status;
        EXPECT_FALSE(status.timedOut);
        EXPECT_NE(demo.err().find("Failed to open X11 display"), std::string::npos) << demo.err();
        EXPECT_EQ(demo.out(), "");
    }
}

} // namespace
