// What each program shows, as the tests expect it pixel by pixel: the
// pictures that the list of programs names (its SHOWS field).
#pragma once

#include "pictures.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace harness {

// The 5 x 5 square: green at (0, 0) until the first release of its key, then
// red at (10 n, 0); out of view from 50 releases on.
inline constexpr int kSquareStep = 10;
inline Expectation squareAfter(int releases)
{
    const Rect square { .x = kSquareStep * releases, .y = 0, .width = 5, .height = 5 };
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

// The rings: in frame n ring j shows grey 10 ((j + n) mod 25), the
// background the grey of ring 24.
inline int ringGrey(int ring, int frame)
{
    return 10 * ((ring + frame) % 25);
}

// Which ring shows at each pixel (-1: on an edge, where the rasteriser may
// go either way; 25: outside every ring, the background). Ring i is a 30-gon
// of radius 10 (i + 1) centred at (250, 250); a pixel is covered when its
// centre is inside, and the smallest ring that covers it is drawn last.
inline const std::vector<int>& ringAtPixel()
{
    static const std::vector<int> map = [] {
        std::vector<CircleShapeOutline> rings;
        for (int i = 0; i < 25; ++i)
            rings.emplace_back(250 - 10.0 * (i + 1), 250 - 10.0 * (i + 1), 10.0 * (i + 1));
        std::vector<int> ringOf;
        for (int y = 0; y < kWindowSize; ++y)
            for (int x = 0; x < kWindowSize; ++x) {
                // The smallest ring the pixel's centre is in, or on the edge of.
                using Side = CircleShapeOutline::Side;
                int ring = 0;
                Side side = Side::Outside;
                for (; ring < 25; ++ring) {
                    side = rings[static_cast<size_t>(ring)].sideOf(x + 0.5, y + 0.5);
                    if (side != Side::Outside)
                        break;
                }
                ringOf.push_back(side == Side::OnEdge ? -1 : ring);
            }
        return ringOf;
    }();
    return map;
}

// Frame n of the rings' cycle as a picture.
inline Expectation ringsInFrame(int frame)
{
    return [frame](int x, int y) -> std::optional<Rgb> {
        const int ring
            = ringAtPixel()[static_cast<size_t>(y) * kWindowSize + static_cast<size_t>(x)];
        if (ring < 0)
            return std::nullopt;
        return grey(ringGrey(std::min(ring, 24), frame));
    };
}

// What a program shows: a picture that releases of its key may change, or a
// cycle of frames that no key touches.
struct Shows {
    const char* name; // as the list of programs names it
    Expectation (*afterReleases)(int releases) = nullptr; // the picture after n releases of the key
    Expectation (*inFrame)(int frame) = nullptr; // or frame n of a cycle
    int cycle = 0; // the cycle's length in frames
    int step = 0; // how far each release of the key moves the shape right, in pixels

    // The phase of the cycle a picture shows, or -1 if it shows none.
    int phaseOf(const Image& picture) const
    {
        for (int phase = 0; phase < cycle; ++phase)
            if (mismatches(picture, inFrame(phase), 0).empty())
                return phase;
        return -1;
    }
    // The phase of the cycle a picture is nearest to: the one with the
    // fewest wrong pixels.
    int nearestPhaseOf(const Image& picture) const
    {
        int nearest = 0;
        long fewest = -1;
        for (int phase = 0;
             phase < cycle && picture.width == kWindowSize && picture.height == kWindowSize;
             ++phase) {
            const Expectation expected = inFrame(phase);
            long wrong = 0;
            for (int y = 0; y < kWindowSize; ++y)
                for (int x = 0; x < kWindowSize; ++x)
                    if (const auto want = expected(x, y); want && *want != picture.at(x, y))
                        ++wrong;
            if (fewest < 0 || wrong < fewest) {
                fewest = wrong;
                nearest = phase;
            }
        }
        return nearest;
    }
    // Whether a picture is what the program shows after `releases` of its
    // key: for a cycle, any of its frames.
    bool shownAfter(const Image& picture, int releases) const
    {
        return afterReleases ? mismatches(picture, afterReleases(releases), 0).empty()
                             : phaseOf(picture) >= 0;
    }
};

inline const Shows kShows[] = {
    { .name = "steppingSquare", .afterReleases = squareAfter, .step = kSquareStep },
    { .name = "stillCircle", .afterReleases = circleAfter },
    { .name = "flowingRings", .inFrame = ringsInFrame, .cycle = 25 },
};

} // namespace harness
