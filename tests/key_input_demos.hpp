// The two key-input demos, tarnel-square and tarnel-circle, as a table that
// tests run over, each with the picture it must show after n releases of W.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

namespace harness {

struct KeyInputDemo {
    Program program;
    Expectation (*pictureAfter)(int releases);
    bool moves; // whether each release moves the shape 10 pixels right
};

// The 5 x 5 square: green at (0, 0) until the first release, then red at
// (10 n, 0); out of view from 50 releases on.
inline Expectation squareAfter(int releases)
{
    const Rect square { .x = 10 * releases, .y = 0, .width = 5, .height = 5 };
    const Rgb colour = releases == 0 ? kGreen : kRed;
    return exactly(rectangleOn(kWindowSize, kWindowSize, square, colour, kBlack));
}

// The green circle of radius 100 and 30 points centred at (100, 100),
// whatever happens; a pixel is covered when its centre is inside.
inline Expectation circleAfter(int)
{
    return [circle = CircleShapeOutline(0, 0, 100)](int x, int y) -> std::optional<Rgb> {
        switch (circle.sideOf(x + 0.5, y + 0.5)) {
        case CircleShapeOutline::Side::Inside:
            return kGreen;
        case CircleShapeOutline::Side::Outside:
            return kBlack;
        case CircleShapeOutline::Side::OnEdge:
            break;
        }
        return std::nullopt;
    };
}

inline const KeyInputDemo kDemos[] = {
    { .program = kTarnelSquare, .pictureAfter = squareAfter, .moves = true },
    { .program = kTarnelCircle, .pictureAfter = circleAfter, .moves = false },
};

} // namespace harness
