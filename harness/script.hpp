// What the probe preloaded into a program does in one run: events handed
// out between frames, frames saved; see probe.cpp.
#pragma once

#include "script_event.hpp"

#include <SFML/Window/Keyboard.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// An event handed to the program by the probe, whatever the SFML version.
using Event = script::Event;

// What the preloaded probe does in one run. Drain N is the event polling that
// comes before frame N (counted from 0) is presented.
class Script {
public:
    Script& at(int drain, const std::vector<Event>& events);
    Script& capture(const std::vector<int>& frames);
    Script& windowFailsToOpen();
    // A line for another probe preloaded beside the test probe (see
    // Launch::preload), which reads the same script.
    Script& line(const std::string& line);
    std::string text() const { return text_; }

private:
    std::string text_;
};

Event keyPressed(sf::Keyboard::Key code);
Event keyReleased(sf::Keyboard::Key code, bool alt = false, bool control = false,
    bool shift = false, bool system = false);
Event closed();
// `count` releases of a key, as in a burst of them.
std::vector<Event> releasesOf(sf::Keyboard::Key code, size_t count);
Event resized(unsigned width, unsigned height);
Event mouseMoved(int x, int y);
Event mouseButtonPressed(int x, int y);
Event mouseButtonReleased(int x, int y);
Event textEntered(std::uint32_t unicode);
Event focusLost();
Event focusGained();

} // namespace harness
