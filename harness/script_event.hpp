// An event that a test hands to a demo program through the preloaded probe,
// and its text in the probe's script. The harness writes the text and the
// probe reads it; neither side depends on the SFML version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace script {

enum class EventKind : std::uint8_t {
    Closed,
    Resized,
    LostFocus,
    GainedFocus,
    TextEntered,
    KeyPressed,
    KeyReleased,
    MouseMoved,
    MouseButtonPressed,
    MouseButtonReleased,
};

// The kinds' names in the script, in the order of EventKind.
inline constexpr const char* kEventNames[]
    = { "closed", "resized", "lost-focus", "gained-focus", "text-entered", "key-pressed",
          "key-released", "mouse-moved", "mouse-button-pressed", "mouse-button-released" };

// Every event carries every field; each kind reads the ones it has.
struct Event {
    EventKind kind = EventKind::Closed;
    int key = -1; // an sf::Keyboard::Key, numbered alike in SFML 2 and 3
    bool alt = false, control = false, shift = false, system = false;
    unsigned width = 0, height = 0;
    std::uint32_t unicode = 0;
    int button = 0; // an sf::Mouse::Button
    int x = 0, y = 0;
};

// "NAME KEY ALT CONTROL SHIFT SYSTEM WIDTH HEIGHT UNICODE BUTTON X Y"
inline std::string toText(const Event& e)
{
    std::ostringstream out;
    out << kEventNames[static_cast<int>(e.kind)] << ' ' << e.key << ' ' << e.alt << ' ' << e.control
        << ' ' << e.shift << ' ' << e.system << ' ' << e.width << ' ' << e.height << ' '
        << e.unicode << ' ' << e.button << ' ' << e.x << ' ' << e.y;
    return out.str();
}

// The event that toText wrote; nothing if the text is not one.
inline std::optional<Event> fromText(std::istream& in)
{
    std::string name;
    Event e;
    in >> name >> e.key >> e.alt >> e.control >> e.shift >> e.system >> e.width >> e.height
        >> e.unicode >> e.button >> e.x >> e.y;
    if (!in)
        return std::nullopt;
    for (std::size_t kind = 0; kind < std::size(kEventNames); ++kind)
        if (name == kEventNames[kind]) {
            e.kind = static_cast<EventKind>(kind);
            return e;
        }
    return std::nullopt;
}

} // namespace script
