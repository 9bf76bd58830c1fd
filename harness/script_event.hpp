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

// A kind's name in the script. A switch over every kind, without a default,
// so that a kind added without a name is a compiler warning (-Wswitch).
constexpr const char* nameOf(EventKind kind)
{
    switch (kind) {
    case EventKind::Closed:
        return "closed";
    case EventKind::Resized:
        return "resized";
    case EventKind::LostFocus:
        return "lost-focus";
    case EventKind::GainedFocus:
        return "gained-focus";
    case EventKind::TextEntered:
        return "text-entered";
    case EventKind::KeyPressed:
        return "key-pressed";
    case EventKind::KeyReleased:
        return "key-released";
    case EventKind::MouseMoved:
        return "mouse-moved";
    case EventKind::MouseButtonPressed:
        return "mouse-button-pressed";
    case EventKind::MouseButtonReleased:
        return "mouse-button-released";
    }
    return "";
}
inline constexpr auto kLastEventKind = EventKind::MouseButtonReleased;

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
    out << nameOf(e.kind) << ' ' << e.key << ' ' << e.alt << ' ' << e.control << ' ' << e.shift
        << ' ' << e.system << ' ' << e.width << ' ' << e.height << ' ' << e.unicode << ' '
        << e.button << ' ' << e.x << ' ' << e.y;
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
    for (int kind = 0; kind <= static_cast<int>(kLastEventKind); ++kind)
        if (name == nameOf(static_cast<EventKind>(kind))) {
            e.kind = static_cast<EventKind>(kind);
            return e;
        }
    return std::nullopt;
}

} // namespace script
