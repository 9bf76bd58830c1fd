// Captures what each program of the list shows, as PPM files in a folder,
// for the README's pictures and the programs' icons (tools/pictures turns
// them into PNG and GIF files):
//   NAME.ppm           its first frame
//   NAME-stepped.ppm   after three releases of W, where they change the picture
//   NAME-cycle-NN.ppm  every frame of one whole cycle, where it shows one
// Usage: capture-pictures FOLDER
#include "demo.hpp"
#include "program.hpp"
#include "xserver.hpp"

#include <iomanip>
#include <iostream>
#include <sstream>

using namespace harness;

namespace {

// Runs the program with the probe and keeps frames 0 to `lastFrame`.
std::vector<Image> framesOf(const Program& program, Script script, int lastFrame)
{
    const XServer server;
    std::vector<int> numbers;
    for (int n = 0; n <= lastFrame; ++n)
        numbers.push_back(n);
    Demo demo(program.path,
        { .display = server.display(),
            .script = script.capture(numbers).at(lastFrame + 1, { closed() }) });
    std::vector<Image> frames;
    if (!demo.wait().success()) {
        std::cerr << program.name << " did not end well:\n" << demo.err();
        return frames;
    }
    for (int n = 0; n <= lastFrame; ++n)
        frames.push_back(demo.frame(n));
    return frames;
}

bool save(const Image& picture, const std::string& path)
{
    if (picture.width == 0) {
        std::cerr << path << ": the frame was not saved\n";
        return false;
    }
    picture.savePpm(path);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: capture-pictures FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (const Program& program : programs()) {
        const std::string base = folder + "/" + program.name;
        if (program.shows.cycle > 0) {
            const auto frames = framesOf(program, Script(), program.shows.cycle - 1);
            ok = ok && !frames.empty() && save(frames.front(), base + ".ppm");
            for (size_t n = 0; ok && n < frames.size(); ++n) {
                std::ostringstream name;
                name << base << "-cycle-" << std::setw(2) << std::setfill('0') << n << ".ppm";
                ok = save(frames[n], name.str());
            }
            continue;
        }
        const auto frames
            = framesOf(program, Script().at(1, releasesOf(keyToType(program).code(), 3)), 1);
        ok = ok && frames.size() == 2 && save(frames[0], base + ".ppm");
        if (ok && !(frames[1] == frames[0]))
            ok = save(frames[1], base + "-stepped.ppm");
    }
    return ok ? 0 : 1;
}
