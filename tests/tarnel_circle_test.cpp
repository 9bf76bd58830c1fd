// tarnel-circle's own picture: a green 30-gon of radius 100 centred at
// (100, 100) on black, the same in every frame whatever keys arrive. What it
// shares with the other key-input demos is tested in key_input_test.cpp.
#include "desktop_test.hpp"

#include <gtest/gtest.h>

using namespace harness;

namespace {

// Both tests run the program from a script and read its captured frames only after it has exited
// with status 0.
class TarnelCircle : public DesktopTest<Program> { };

TEST_P(TarnelCircle, PointsInsideTheCircleAreGreenAndOutsideBlack)
{
    // The close comes in drain 1, after the captured frame 0, so the picture is what the program
    // draws before any scripted event.
    Demo demo = start({ .script = Script().capture({ 0 }).at(1, { closed() }) });
    ASSERT_EQ(demo.wait(), exitedWith(0));
    const Image picture = demo.frame(0);
    ASSERT_EQ(picture.width, kWindowSize);
    const struct {
        const char* where;
        int x, y;
        Rgb colour;
    } points[] = {
        { .where = "centre", .x = 100, .y = 100, .colour = kGreen },
        { .where = "just inside the top vertex", .x = 100, .y = 2, .colour = kGreen },
        { .where = "just inside the left edge", .x = 2, .y = 100, .colour = kGreen },
        { .where = "just inside the right edge", .x = 197, .y = 100, .colour = kGreen },
        { .where = "just inside the bottom vertex", .x = 100, .y = 197, .colour = kGreen },
        { .where = "inside towards the top-left", .x = 36, .y = 36, .colour = kGreen },
        { .where = "outside towards the top-left", .x = 28, .y = 28, .colour = kBlack },
        { .where = "the window's corner", .x = 0, .y = 0, .colour = kBlack },
        { .where = "outside the right edge", .x = 202, .y = 100, .colour = kBlack },
        { .where = "outside the bottom", .x = 100, .y = 202, .colour = kBlack },
        { .where = "outside the bounding square", .x = 205, .y = 205, .colour = kBlack },
        { .where = "far away", .x = 400, .y = 400, .colour = kBlack },
    };
    // The two diagonal points bracket the edge: (36, 36) is 64 times the root of 2, about 90.5,
    // from the centre and so inside, while (28, 28) is about 101.8 away and so outside, though
    // still within the bounding square.
    for (const auto& p : points)
        EXPECT_EQ(picture.at(p.x, p.y), p.colour) << p.where << " (" << p.x << ", " << p.y << ")";
}

TEST_P(TarnelCircle, ThePictureIsTheSameInEveryFrameWhateverKeysArrive)
{
    Script script;
    // Frame 0 is drawn before any scripted event, and the close waits for drain 6, so all six
    // captures are made first.
    script.capture({ 0, 1, 2, 3, 4, 5 })
        .at(1, { keyReleased(sf::Keyboard::Key::W) })
        .at(2, releases(5))
        .at(3, { keyPressed(sf::Keyboard::Key::W), keyReleased(sf::Keyboard::Key::A) })
        .at(4, { keyReleased(sf::Keyboard::Key::W, true, true, true, true), resized(300, 300) })
        .at(6, { closed() });
    Demo demo = start({ .script = script });
    ASSERT_EQ(demo.wait(), exitedWith(0));
    // Drains 1, 2 and 4 count 1 + 5 + 1 = 7; the press of W and the release of A in drain 3 add
    // nothing.
    EXPECT_EQ(demo.out(), outputAfter(7)); // five in one drain among them
    const Image first = demo.frame(0);
    ASSERT_EQ(first.width, kWindowSize);
    // Whole images are compared, so a change anywhere shows, not just at sampled points.
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(demo.frame(n) == first) << "frame " << n << " differs from frame 0";
}

INSTANTIATE_TEST_SUITE_P(
    , TarnelCircle, ::testing::Values(program("tarnel-circle")), TarnelCircle::testName);

} // namespace
