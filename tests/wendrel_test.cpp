// wendrel: 25 concentric grey rings whose palette shifts one ring inward per
// frame, at most 10 frames a second. Frame n gives ring j the grey
// 10 ((j + n) mod 25), and the background the grey of ring 24.
#include "desktop_test.hpp"
#include "relay.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace harness;

namespace {

// The middle of ring i's band on the ray to the right of the centre.
Rgb ringColour(const Image& picture, int ring)
{
    return picture.at(ring == 0 ? 250 : 250 + 10 * ring + 5, 250);
}

class Wendrel : public DesktopTest<Program> {
protected:
    Demo start(std::optional<Script> script = {})
    {
        return DesktopTest::start({ .script = std::move(script) });
    }
};

// ---- frame by frame, through the probe ---------------------------------

TEST_P(Wendrel, WorkedFramesShowTheirGreys)
{
    Demo demo = start(Script().capture({ 0, 1, 2, 24, 25 }).at(26, { closed() }));
    ASSERT_EQ(demo.wait(), exitedWith(0));
    const struct {
        int frame, ring0, ring1, ring23, ring24;
    } worked[] = {
        { .frame = 0, .ring0 = 0, .ring1 = 10, .ring23 = 230, .ring24 = 240 },
        { .frame = 1, .ring0 = 10, .ring1 = 20, .ring23 = 240, .ring24 = 0 },
        { .frame = 2, .ring0 = 20, .ring1 = 30, .ring23 = 0, .ring24 = 10 },
        { .frame = 24, .ring0 = 240, .ring1 = 0, .ring23 = 220, .ring24 = 230 },
        { .frame = 25, .ring0 = 0, .ring1 = 10, .ring23 = 230, .ring24 = 240 },
    };
    for (const auto& w : worked) {
        SCOPED_TRACE("frame " + std::to_string(w.frame));
        const Image picture = demo.frame(w.frame);
        ASSERT_EQ(picture.width, kWindowSize);
        EXPECT_EQ(ringColour(picture, 0), grey(w.ring0));
        EXPECT_EQ(ringColour(picture, 1), grey(w.ring1));
        EXPECT_EQ(ringColour(picture, 23), grey(w.ring23));
        EXPECT_EQ(ringColour(picture, 24), grey(w.ring24));
        for (const auto& [x, y] : { std::pair { 0, 0 }, { 499, 0 }, { 0, 499 }, { 499, 499 } })
            EXPECT_EQ(picture.at(x, y), grey(w.ring24))
                << "background at (" << x << ", " << y << ")";
    }
}

TEST_P(Wendrel, TwoCyclesShowEveryRingAsItsOwnBandWithoutASkipOrARepeat)
{
    std::vector<int> frames(51);
    std::iota(frames.begin(), frames.end(), 0);
    Demo demo = start(Script().capture(frames).at(51, { closed() }));
    ASSERT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.framesPresented(), 52);
    std::vector<Image> shown;
    for (const int n : frames) {
        SCOPED_TRACE("frame " + std::to_string(n));
        shown.push_back(demo.frame(n));
        // Every pixel away from a ring's edge: all 25 bands, each its own grey.
        EXPECT_TRUE(matches(shown.back(), ringsInFrame(n)));
    }
    // The cycle is 25 frames long, pixel for pixel, and no frame in it repeats.
    for (int n = 0; n + 25 < 51; ++n)
        EXPECT_TRUE(shown[static_cast<size_t>(n)] == shown[static_cast<size_t>(n + 25)])
            << "frame " << n + 25 << " differs from frame " << n;
    EXPECT_TRUE(shown[50] == shown[0]);
    for (int n = 1; n < 25; ++n)
        EXPECT_FALSE(shown[static_cast<size_t>(n)] == shown[0])
            << "frame " << n << " repeats frame 0";
}

TEST_P(Wendrel, InputOtherThanTheCloseRequestChangesNothing)
{
    // Events in drains 1 to 5; frames 26 to 30 had none since, so each must
    // equal its counterpart 25 frames later, pixel for pixel.
    const std::vector<Event> input = {
        keyPressed(sf::Keyboard::Key::W),
        keyReleased(sf::Keyboard::Key::W),
        keyReleased(sf::Keyboard::Key::Space),
        keyReleased(sf::Keyboard::Key::Escape, true, true, true, true),
        textEntered('x'),
        mouseMoved(250, 250),
        mouseButtonPressed(250, 250),
        mouseButtonReleased(250, 250),
        resized(200, 700),
        focusLost(),
        focusGained(),
    };
    Script script;
    for (int drain = 1; drain <= 5; ++drain)
        script.at(drain, input);
    Demo demo = start(script.capture({ 1, 2, 3, 4, 5, 26, 27, 28, 29, 30 }).at(31, { closed() }));
    ASSERT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), "");
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const Image picture = demo.frame(n);
        EXPECT_TRUE(matches(picture, ringsInFrame(n)));
        EXPECT_TRUE(picture == demo.frame(n + 25));
    }
}

TEST_P(Wendrel, CloseRequestEndsTheRunAfterTheCurrentFrame)
{
    Demo demo = start(Script().at(3, { closed() }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.framesPresented(), 4); // frames 0 to 3, the closing one
    EXPECT_EQ(demo.out(), "");
}

// ---- the desktop path ------------------------------------------------------

TEST_P(Wendrel, OnTheDesktopShowsAPhaseOfTheCycleAndClosesOnRequest)
{
    Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(desktop().size(window), std::make_pair(kWindowSize, kWindowSize));
    // The default style: title bar, resizable border and close button.
    EXPECT_EQ(desktop().style(window), Desktop::kDefaultStyle);
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), "");
    EXPECT_EQ(unexpectedErrLines(demo), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(, Wendrel, ::testing::Values(program("wendrel")), Wendrel::testName);

// ---- over a slow link ------------------------------------------------------

// A server without shared memory gets each frame in several PutImage
// requests (libX11 splits an image at the largest request the server
// takes), and through a relay that passes each one on 20 ms after the one
// before, the window shows parts of two frames for most of every frame's
// time. A picture the tests judge is still one frame, whole.
struct OverALink {
    const char* name;
    XServerOptions server;
};
const std::vector<OverALink> kSlowLinks = {
    { .name = "WithoutSharedMemory", .server = { .extraArgs = { "-extension", "MIT-SHM" } } },
};

class WendrelOverASlowLink : public DesktopTest<std::tuple<Program, OverALink>> { };

TEST_P(WendrelOverASlowLink, EveryPictureJudgedIsOneWholeFrame)
{
    Relay relay(server());
    relay.slowDown(opcode::kPutImage, 20ms);
    Demo demo = start({ .display = relay.display() });
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    for (int picture = 1; picture <= 10; ++picture)
        EXPECT_TRUE(showsAfter(demo, window, 0)) << "picture " << picture;
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(, WendrelOverASlowLink, everyOneOn({ program("wendrel") }, kSlowLinks),
    WendrelOverASlowLink::testName);

} // namespace
