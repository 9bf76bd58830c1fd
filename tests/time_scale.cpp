// measure-time-scale FILE: how much slower than the machine the tests' time
// limits were set on this one is, now, written to FILE as the factor that
// stretches every limit of the harness's waits (see harness/wait.hpp).
//
// The measure is what every case does first: a process that opens a bare
// SFML window on a fresh private X server and presents its first frame,
// from its start to its end (the loader, SFML, Mesa's GL driver and its
// first frame). The median of three starts, against the same on that
// machine, rounded up, and never below 1. Under an emulator or on a slow
// board it is several times as long, and the limits with it.
//   measure-time-scale --window    (what each start runs)
#include "demo.hpp"
#include "processes.hpp"
#include "wait.hpp"
#include "xserver.hpp"

#include <SFML/Graphics/RenderWindow.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

// A bare window's first frame, from the process's start to its end, where
// the limits were set: 50 to 70 ms (the median of three, seven times;
// Debian 12, SFML 2.5.1, Mesa 22.3's llvmpipe, 15 cores), with room for
// that machine's own spread, so that it and one as fast keep the limits
// as they are written.
constexpr auto kReference = std::chrono::milliseconds(100);

int openOneWindow()
{
#if SFML_VERSION_MAJOR >= 3
    sf::RenderWindow window(sf::VideoMode({ 100, 100 }), "time scale");
#else
    sf::RenderWindow window(sf::VideoMode(100, 100), "time scale");
#endif
    window.clear();
    window.display();
    return window.isOpen() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--window")
        return openOneWindow();
    if (argc != 2) {
        std::cerr << "usage: measure-time-scale FILE\n";
        return 2;
    }
    // Its own waits are long enough for a machine many times slower, and a
    // hang still ends in minutes.
    setenv("DEMO_TEST_TIME_SCALE", "20", 1);
    XServer server;
    std::vector<Clock::duration> starts;
    for (int start = 0; start < 3; ++start) {
        // Started as the cases start a program, so that a sanitized build
        // runs it as it runs theirs (its leak suppressions, the GL driver
        // kept loaded for them).
        Launch launch;
        launch.display = server.display();
        launch.args = { "--window" };
        const auto began = Clock::now();
        Demo window(std::filesystem::read_symlink("/proc/self/exe").string(), launch);
        const ExitStatus status = window.wait(120s);
        if (!status.success()) {
            std::cerr << "measure-time-scale: a bare window on " << server.display()
                      << " did not present its first frame: " << status << "\n"
                      << window.err();
            return 1;
        }
        starts.push_back(Clock::now() - began);
    }
    std::ranges::sort(starts);
    const auto median = std::chrono::duration_cast<std::chrono::milliseconds>(starts[1]);
    const double ratio = static_cast<double>(median.count()) / kReference.count();
    const int scale = std::max(1, static_cast<int>(std::ceil(ratio)));
    std::ofstream(argv[1]) << scale << "\n";
    std::cout << "a bare window's first frame in " << median.count() << " ms ("
              << kReference.count() << " ms where the limits were set): time scale " << scale
              << "\n";
    return 0;
}
