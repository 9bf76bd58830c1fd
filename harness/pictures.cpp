// Pictures: colours, images, the outline of a circle as SFML draws it, and
// the comparison of a picture with what a test expects.
#include "pictures.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace harness {

std::ostream& operator<<(std::ostream& out, Rgb colour)
{
    return out << "rgb(" << int(colour.r) << ", " << int(colour.g) << ", " << int(colour.b) << ")";
}

Image rectangleOn(int width, int height, Rect rect, Rgb inside, Rgb outside)
{
    Image image { .width = width, .height = height, .pixels = {} };
    image.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels.push_back(rect.contains(x, y) ? inside : outside);
    return image;
}

CircleShapeOutline::CircleShapeOutline(double left, double top, double radius, int points)
    : centreX_(left + radius)
    , centreY_(top + radius)
    , radius_(radius)
    , innerRadius_(radius * std::cos(M_PI / points))
{
    for (int i = 0; i < points; ++i) {
        const double angle = 2 * M_PI * i / points - M_PI / 2;
        vertices_.emplace_back(
            centreX_ + radius * std::cos(angle), centreY_ + radius * std::sin(angle));
    }
}

CircleShapeOutline::Side CircleShapeOutline::sideOf(double x, double y, double margin) const
{
    const double fromCentre = std::hypot(x - centreX_, y - centreY_);
    if (fromCentre > radius_ + margin)
        return Side::Outside;
    if (fromCentre < innerRadius_ - margin)
        return Side::Inside;
    // Near the rim: inside is on the same side of every edge; the distance
    // to the outline is the distance to its nearest edge segment.
    bool inside = true;
    double nearest = radius_;
    for (size_t i = 0; i < vertices_.size(); ++i) {
        const auto [ax, ay] = vertices_[i];
        const auto [bx, by] = vertices_[(i + 1) % vertices_.size()];
        const double ex = bx - ax, ey = by - ay, length2 = ex * ex + ey * ey;
        // Vertices run clockwise on screen (y points down): inside is on the right.
        inside = inside && ex * (y - ay) - ey * (x - ax) > 0;
        const double t = std::clamp(((x - ax) * ex + (y - ay) * ey) / length2, 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(x - ax - t * ex, y - ay - t * ey));
    }
    if (nearest < margin)
        return Side::OnEdge;
    return inside ? Side::Inside : Side::Outside;
}

Expectation exactly(const Image& expected)
{
    return [expected](int x, int y) -> std::optional<Rgb> { return expected.at(x, y); };
}

std::string mismatches(const Image& image, const Expectation& expected, int limit)
{
    if (image.width != kWindowSize || image.height != kWindowSize)
        return "the picture is " + std::to_string(image.width) + " x "
            + std::to_string(image.height) + ", not " + std::to_string(kWindowSize) + " x "
            + std::to_string(kWindowSize) + "\n";
    std::ostringstream report;
    int found = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::optional<Rgb> want = expected(x, y);
            if (!want || *want == image.at(x, y))
                continue;
            if (++found <= limit)
                report << "(" << x << ", " << y << ") is " << image.at(x, y) << ", expected "
                       << *want << "\n";
        }
    if (found > limit)
        report << "... and " << found - limit << " more\n";
    return report.str();
}

void Image::savePpm(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (const Rgb& p : pixels)
        out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
}

} // namespace harness
