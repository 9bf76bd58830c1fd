// Frames as files: binary PPM (P6, 8 bits a channel), the one format in
// which the probe saves frames and the harness reads and writes pictures.
// Header-only, with the standard library alone, for the probe too.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ppm {

struct Raw {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb; // three bytes a pixel, row by row, top row first
};

// Writes `height` rows of `width` pixels, taking row y (top first) from
// rowAt(y); false if the file cannot be written.
template<class RowAt>
bool write(const std::string& path, unsigned width, unsigned height, RowAt rowAt)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%u %u\n255\n", width, height);
    for (unsigned y = 0; y < height; ++y)
        std::fwrite(rowAt(y), 1, size_t { width } * 3, file);
    return std::fclose(file) == 0;
}

// The picture in the file; nothing if there is none or it is not one.
inline std::optional<Raw> read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string data { std::istreambuf_iterator<char>(file),
        std::istreambuf_iterator<char>() };
    std::istringstream in(data);
    std::string magic;
    long width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get(); // the one white-space byte before the pixels
    if (!in || magic != "P6" || width <= 0 || height <= 0 || depth != 255)
        return std::nullopt;
    const auto start = static_cast<size_t>(in.tellg());
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (data.size() < start + bytes)
        return std::nullopt;
    Raw raw;
    raw.width = static_cast<unsigned>(width);
    raw.height = static_cast<unsigned>(height);
    raw.rgb.assign(
        data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + bytes));
    return raw;
}

} // namespace ppm
