// Captures what the demo programs show, as PPM files in a folder, for the
// README's pictures and the programs' icons (tools/pictures turns them into
// PNG and GIF files):
//   tarnel-square.ppm          the start picture
//   tarnel-square-stepped.ppm  after three releases of W
//   tarnel-circle.ppm          the picture
//   wendrel-NN.ppm             frames 0 to 24, one whole cycle
// Usage: capture-pictures FOLDER
#include "harness.hpp"

#include <iomanip>
#include <iostream>

using namespace harness;

namespace {

// Runs `program` with the probe and saves the frames named in `frames`.
bool capture(const std::string& program, Script script, int lastFrame,
    const std::vector<std::pair<int, std::string>>& frames, const std::string& folder)
{
    const XServer server;
    std::vector<int> numbers;
    for (const auto& [frame, name] : frames)
        numbers.push_back(frame);
    Demo demo(program,
        { .display = server.display(),
            .script = script.capture(numbers).at(lastFrame + 1, { closed() }),
            .args = {} });
    if (!demo.wait().success()) {
        std::cerr << program << " did not end well:\n" << demo.err();
        return false;
    }
    for (const auto& [frame, name] : frames) {
        const Image picture = demo.frame(frame);
        if (picture.width == 0) {
            std::cerr << program << ": frame " << frame << " was not saved\n";
            return false;
        }
        picture.savePpm(folder + "/" + name + ".ppm");
    }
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
    std::vector<std::pair<int, std::string>> cycle;
    for (int n = 0; n < 25; ++n) {
        std::ostringstream name;
        name << "wendrel-" << std::setw(2) << std::setfill('0') << n;
        cycle.emplace_back(n, name.str());
    }
    const bool ok = capture(kTarnelSquare.path,
                        Script().at(1, std::vector(3, keyReleased(sf::Keyboard::Key::W))), 1,
                        { { 0, "tarnel-square" }, { 1, "tarnel-square-stepped" } }, folder)
        && capture(kTarnelCircle.path, Script(), 0, { { 0, "tarnel-circle" } }, folder)
        && capture(kWendrel.path, Script(), 24, cycle, folder);
    return ok ? 0 : 1;
}
