// The probe's script: what it does in one run, and the events it hands out.
#include "script.hpp"

namespace harness {

// Adds one line an event, in the order given, and nothing for an empty list. at(3, { closed() })
// writes "event 3 closed -1" and ten zeros, the fields that a kind doesn't use being written with
// their defaults.
Script& Script::at(int drain, const std::vector<Event>& events)
{
    for (const Event& e : events)
        text_ += "event " + std::to_string(drain) + " " + script::toText(e) + "\n";
    return *this;
}

// capture({ 0, 5 }) writes "capture 0 5".
Script& Script::capture(const std::vector<int>& frames)
{
    text_ += "capture";
    for (const int f : frames)
        text_ += " " + std::to_string(f);
    text_ += "\n";
    return *this;
}

// The newline is added here; the text itself goes in unchecked.
Script& Script::line(const std::string& line)
{
    text_ += line + "\n";
    return *this;
}

Script& Script::windowFailsToOpen()
{
    text_ += "not-open\n";
    return *this;
}

namespace {
    // The fields that the caller doesn't set keep Event's defaults, such as -1 for the key.
    Event eventOf(script::EventKind kind)
    {
        Event event;
        event.kind = kind;
        return event;
    }
    Event mouseButton(script::EventKind kind, int x, int y)
    {
        Event event = eventOf(kind);
        event.button = 0; // the left button
        event.x = x;
        event.y = y;
        return event;
    }
} // namespace

Event keyPressed(sf::Keyboard::Key code)
{
    // The modifiers stay false, even when `code` is itself a modifier key.
    Event event = eventOf(script::EventKind::KeyPressed);
    event.key = static_cast<int>(code);
    return event;
}

Event keyReleased(sf::Keyboard::Key code, bool alt, bool control, bool shift, bool system)
{
    Event event = eventOf(script::EventKind::KeyReleased);
    event.key = static_cast<int>(code);
    event.alt = alt;
    event.control = control;
    event.shift = shift;
    event.system = system;
    return event;
}

std::vector<Event> releasesOf(sf::Keyboard::Key code, size_t count)
{
    // The parentheses matter: they make `count` copies of one event, all without modifiers. A
    // count of 0 gives an empty list, for which at() writes nothing.
    return std::vector(count, keyReleased(code));
}

Event closed()
{
    return eventOf(script::EventKind::Closed);
}
Event focusLost()
{
    return eventOf(script::EventKind::LostFocus);
}
Event focusGained()
{
    return eventOf(script::EventKind::GainedFocus);
}

Event resized(unsigned width, unsigned height)
{
    Event event = eventOf(script::EventKind::Resized);
    event.width = width;
    event.height = height;
    return event;
}

Event mouseMoved(int x, int y)
{
    Event event = eventOf(script::EventKind::MouseMoved);
    event.x = x;
    event.y = y;
    return event;
}

Event mouseButtonPressed(int x, int y)
{
    return mouseButton(script::EventKind::MouseButtonPressed, x, y);
}
Event mouseButtonReleased(int x, int y)
{
    return mouseButton(script::EventKind::MouseButtonReleased, x, y);
}

// Takes a code point, which the script carries as a decimal number: 'A' is written as 65.
Event textEntered(std::uint32_t unicode)
{
    Event event = eventOf(script::EventKind::TextEntered);
    event.unicode = unicode;
    return event;
}

} // namespace harness
