// What wendrel shows in frame n: ring j in grey 10 ((j + n) mod 25), the
// background in the grey of ring 24.
#pragma once

#include "harness.hpp"

#include <algorithm>

namespace harness {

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

// Frame n as a picture: ring j in grey 10 ((j + n) mod 25), the background
// in ring 24's grey.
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

// The phase of the cycle a picture shows, or -1 if it shows none.
inline int phaseOf(const Image& picture)
{
    for (int phase = 0; phase < 25; ++phase)
        if (mismatches(picture, ringsInFrame(phase), 0).empty())
            return phase;
    return -1;
}

} // namespace harness
