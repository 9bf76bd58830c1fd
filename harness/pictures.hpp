// Pictures: colours, images, and what a test expects of each pixel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace harness {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};
std::ostream& operator<<(std::ostream& out, Rgb colour);

constexpr Rgb kBlack { .r = 0, .g = 0, .b = 0 };
constexpr Rgb kGreen { .r = 0, .g = 255, .b = 0 };
constexpr Rgb kRed { .r = 255, .g = 0, .b = 0 };
constexpr Rgb grey(int value)
{
    const auto v = static_cast<std::uint8_t>(value);
    return { .r = v, .g = v, .b = v };
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const
    {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels; // row by row, top row first

    Rgb at(int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    bool operator==(const Image&) const = default;
    bool savePpm(const std::string& path) const; // false if it cannot be written
    static std::optional<Image> loadPpm(const std::string& path); // nothing if not a picture
};

// An image of the given size in which `inside` fills `rect` and `outside` the rest.
Image rectangleOn(int width, int height, Rect rect, Rgb inside, Rgb outside);

// An sf::CircleShape as SFML draws it: a regular polygon of `points` vertices
// on a circle of `radius`, the first vertex at the top, its bounding box's
// top-left corner at (left, top).
class CircleShapeOutline {
public:
    CircleShapeOutline(double left, double top, double radius, int points = 30);
    // Where the point (x, y) lies; on the edge means within `margin` of it,
    // where the rasteriser's rounding may go either way.
    enum class Side : std::uint8_t { Inside, OnEdge, Outside };
    Side sideOf(double x, double y, double margin = 0.05) const;

private:
    double centreX_, centreY_, radius_, innerRadius_;
    std::vector<std::pair<double, double>> vertices_;
};

// The demo window's size, and so of every picture the tests expect.
constexpr int kWindowSize = 500;

// What a test expects of each pixel of a window-sized picture; no colour
// where either side of a shape's edge is right.
using Expectation = std::function<std::optional<Rgb>(int x, int y)>;
Expectation exactly(const Image& expected);
// Saves a picture that is not as expected, as PNG files in `folder` (made if
// missing): drawn.png, expected.png (a pixel either side of a shape's edge
// may take shows what was drawn there) and difference.png (magenta where
// they differ, the drawn picture darkened elsewhere). The paths, or why
// they could not be written.
std::string saveMismatch(
    const Image& drawn, const Expectation& expected, const std::string& folder);

// The pixels of `image` that break `expected`, as text: how many show which
// colour instead of which, and the box they lie in; "" if none.
std::string mismatches(const Image& image, const Expectation& expected, int limit = 5);

} // namespace harness
