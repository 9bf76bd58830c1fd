// tarnel-circle's own picture: a green 30-gon of radius 100 centred at
// (100, 100) on black, the same in every frame whatever keys arrive. What it
// shares with tarnel-square is tested in key_input_test.cpp.
#include "harness.hpp"

#include <gtest/gtest.h>

using namespace harness;

namespace {

TEST(TarnelCircle, PointsInsideTheCircleAreGreenAndOutsideBlack)
{
    XServer server;
    Demo demo(TARNEL_CIRCLE_PROGRAM,
        { server.display(), Script().capture({ 0 }).at(1, { closed() }), {} });
    ASSERT_EQ(demo.wait(), exitedWith(0));
    const Image picture = demo.frame(0);
    ASSERT_EQ(picture.width, kWindowSize);
    const struct {
        const char* where;
        int x, y;
        Rgb colour;
    } points[] = {
        { "centre", 100, 100, kGreen },
        { "just inside the top vertex", 100, 2, kGreen },
        { "just inside the left edge", 2, 100, kGreen },
        { "just inside the right edge", 197, 100, kGreen },
        { "just inside the bottom vertex", 100, 197, kGreen },
        { "inside towards the top-left", 36, 36, kGreen },
        { "outside towards the top-left", 28, 28, kBlack },
        { "the window's corner", 0, 0, kBlack },
        { "outside the right edge", 202, 100, kBlack },
        { "outside the bottom", 100, 202, kBlack },
        { "outside the bounding square", 205, 205, kBlack },
        { "far away", 400, 400, kBlack },
    };
    for (const auto& p : points)
        EXPECT_EQ(picture.at(p.x, p.y), p.colour) << p.where << " (" << p.x << ", " << p.y << ")";
}

TEST(TarnelCircle, ThePictureIsTheSameInEveryFrameWhateverKeysArrive)
{
    XServer server;
    Script script;
    script.capture({ 0, 1, 2, 3, 4, 5 })
        .at(1, { keyReleased(sf::Keyboard::W) })
        .at(2, std::vector(5, keyReleased(sf::Keyboard::W)))
        .at(3, { keyPressed(sf::Keyboard::W), keyReleased(sf::Keyboard::A) })
        .at(4, { keyReleased(sf::Keyboard::W, true, true, true, true), resized(300, 300) })
        .at(6, { closed() });
    Demo demo(TARNEL_CIRCLE_PROGRAM, { server.display(), script, {} });
    ASSERT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(7)); // five in one drain among them
    const Image first = demo.frame(0);
    ASSERT_EQ(first.width, kWindowSize);
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(demo.frame(n) == first) << "frame " << n << " differs from frame 0";
}

} // namespace
