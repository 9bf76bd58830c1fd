// Pictures: colours, images, the outline of a circle as SFML draws it, and
// the comparison of a picture with what a test expects.
#include "pictures.hpp"
#include "ppm.hpp"

#include "processes.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace harness {

// Makes test pictures, judges captured ones and puts both into files. An expectation is a function
// from a pixel's coordinates to a colour, or to none where either side of an edge will do;
// exactly() makes one from a whole image. mismatches() and saveMismatch() walk a picture row by
// row and ask that function about each pixel, the first to report in text, the second to write PNG
// files. Those files go through savePpm() and an outside converter. CircleShapeOutline stands
// apart and only classifies points against a polygon.
std::ostream& operator<<(std::ostream& out, Rgb colour)
{
    // The casts matter: a stream prints a std::uint8_t as a character, not as a number.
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

// The inner radius is the distance from the centre to the middle of an edge, the closest the
// outline comes to the centre. With 30 points and a radius of 100 it is 100 * cos(6°), about
// 99.45.
CircleShapeOutline::CircleShapeOutline(double left, double top, double radius, int points)
    : centreX_(left + radius)
    , centreY_(top + radius)
    , radius_(radius)
    , innerRadius_(radius * std::cos(M_PI / points))
{
    for (int i = 0; i < points; ++i) {
        // With y pointing down, the quarter turn back puts vertex 0 at the top. Four points of
        // radius 10 around (0, 0) come out as (0, -10), (10, 0), (0, 10), (-10, 0).
        const double angle = 2 * M_PI * i / points - M_PI / 2;
        vertices_.emplace_back(
            centreX_ + radius * std::cos(angle), centreY_ + radius * std::sin(angle));
    }
}

CircleShapeOutline::Side CircleShapeOutline::sideOf(double x, double y, double margin) const
{
    // The whole outline lies between the two radii, so a point clear of that ring by more than the
    // margin is settled without visiting the edges.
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
        // The modulo closes the polygon: the last vertex is joined to the first.
        const auto [bx, by] = vertices_[(i + 1) % vertices_.size()];
        const double ex = bx - ax, ey = by - ay, length2 = ex * ex + ey * ey;
        // Vertices run clockwise on screen (y points down): inside is on the right.
        inside = inside && ex * (y - ay) - ey * (x - ax) > 0;
        // Clamping keeps the nearest point on the segment, not on the endless line through it. For
        // an edge from (0, 0) to (10, 0) and the point (13, 4), 1.3 becomes 1 and the distance is
        // 5, measured to the end vertex.
        const double t = std::clamp(((x - ax) * ex + (y - ay) * ey) / length2, 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(x - ax - t * ex, y - ay - t * ey));
    }
    if (nearest < margin)
        return Side::OnEdge;
    return inside ? Side::Inside : Side::Outside;
}

Expectation exactly(const Image& expected)
{
    // The image is captured by copy, so the expectation may outlive the one passed in. Image::at
    // checks no bounds: x and y must lie within the expected image.
    return [expected](int x, int y) -> std::optional<Rgb> { return expected.at(x, y); };
}

std::string mismatches(const Image& image, const Expectation& expected, int limit)
{
    if (image.width != kWindowSize || image.height != kWindowSize)
        return "the picture is " + std::to_string(image.width) + " x "
            + std::to_string(image.height) + ", not " + std::to_string(kWindowSize) + " x "
            + std::to_string(kWindowSize) + "\n";
    // The wrong pixels by what they show instead of what: a shape drawn in
    // the wrong place is one group where it is missing and one where it went.
    struct Group {
        Rgb drawn, wanted;
        int count = 0, left = 0, top = 0, right = 0, bottom = 0;
    };
    std::vector<Group> groups;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::optional<Rgb> want = expected(x, y);
            const Rgb drawn = image.at(x, y);
            if (!want || *want == drawn)
                continue;
            // A group is one pair of drawn and wanted colours, wherever its pixels lie.
            auto group = std::ranges::find_if(
                groups, [&](const Group& g) { return g.drawn == drawn && g.wanted == *want; });
            if (group == groups.end()) {
                // The count starts at 0 because the shared code below counts this pixel too. The
                // top is final here, since rows are visited downwards.
                groups.push_back({ .drawn = drawn,
                    .wanted = *want,
                    .left = x,
                    .top = y,
                    .right = x,
                    .bottom = y });
                // push_back may move the groups in memory, so the iterator is taken afresh.
                group = groups.end() - 1;
            }
            ++group->count;
            group->left = std::min(group->left, x);
            group->right = std::max(group->right, x);
            group->bottom = y;
        }
    std::ostringstream report;
    int shown = 0;
    for (const Group& g : groups) {
        // With 8 groups and a limit of 5, five lines are followed by "... and 3 more kinds of
        // wrong pixel".
        if (++shown > limit) {
            report << "... and " << groups.size() - static_cast<size_t>(limit)
                   << " more kinds of wrong pixel\n";
            break;
        }
        report << g.count << (g.count == 1 ? " pixel" : " pixels") << " in (" << g.left << ", "
               << g.top << ")-(" << g.right << ", " << g.bottom << ") "
               << (g.count == 1 ? "is " : "are ") << g.drawn << ", expected " << g.wanted << "\n";
    }
    return report.str();
}

std::string saveMismatch(const Image& drawn, const Expectation& expected, const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return "cannot make " + folder + ": " + error.message();
    // Both start as copies of the drawn picture, so a pixel without an expected colour shows in
    // expected.png as it was drawn.
    Image want = drawn, difference = drawn;
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(drawn.width)
                + static_cast<size_t>(x);
            const Rgb got = drawn.pixels[i];
            const std::optional<Rgb> wanted = expected(x, y);
            if (wanted)
                want.pixels[i] = *wanted;
            const auto dark = [](std::uint8_t v) { return static_cast<std::uint8_t>(v / 4); };
            difference.pixels[i] = wanted && *wanted != got
                ? Rgb { .r = 255, .g = 0, .b = 255 }
                : Rgb { .r = dark(got.r), .g = dark(got.g), .b = dark(got.b) };
        }
    std::string paths;
    const std::pair<const char*, const Image*> pictures[]
        = { { "drawn", &drawn }, { "expected", &want }, { "difference", &difference } };
    for (const auto& [name, image] : pictures) {
        const std::string ppm = folder + "/" + name + ".ppm";
        const std::string png = folder + "/" + name + ".png";
        // The converter runs only once the PPM has been written.
        const bool written
            = image->savePpm(ppm) && runCommand({ "/usr/bin/convert", ppm, png }).status.success();
        // The PPM is only a step on the way and goes whether or not the conversion worked; with
        // the error code, a failed removal does not throw.
        std::filesystem::remove(ppm, error);
        paths += written ? "  " + png + "\n" : "  (" + png + " not written)\n";
    }
    return paths;
}

bool Image::savePpm(const std::string& path) const
{
    // One buffer serves every row: ppm::write has written a row out before it asks for the next.
    std::vector<unsigned char> row;
    return ppm::write(
        path, static_cast<unsigned>(width), static_cast<unsigned>(height), [&](unsigned y) {
            row.clear();
            for (int x = 0; x < width; ++x) {
                const Rgb p = at(x, static_cast<int>(y));
                row.insert(row.end(), { p.r, p.g, p.b });
            }
            return row.data();
        });
}

std::optional<Image> Image::loadPpm(const std::string& path)
{
    const auto raw = ppm::read(path);
    if (!raw)
        return std::nullopt;
    Image image {
        .width = static_cast<int>(raw->width), .height = static_cast<int>(raw->height), .pixels = {}
    };
    // ppm::read returns exactly width * height * 3 bytes, so the triples fill the image with none
    // left over.
    for (size_t i = 0; i + 2 < raw->rgb.size(); i += 3)
        image.pixels.push_back({ .r = raw->rgb[i], .g = raw->rgb[i + 1], .b = raw->rgb[i + 2] });
    return image;
}

} // namespace harness
