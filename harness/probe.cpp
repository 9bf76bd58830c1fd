// A probe preloaded (LD_PRELOAD) into a demo program, for frame-exact tests.
//
// It wraps the window's isOpen, pollEvent and display, a shape's setPosition
// and sf::sleep, in the form the installed SFML (2.5, 2.6 or 3) has them.
// With DEMO_PROBE_DIR set it reads the script DIR/script, whose lines are
//   capture N...         save frame N's back buffer as DIR/frame-N.ppm
//   event N EVENT        hand out EVENT (see script_event.hpp) in drain N,
//                        before real events
//   not-open             isOpen() answers false, as if the window had failed
// (lines it does not know are another probe's), and journals in DIR/journal
// the first isOpen call, which the programs make as soon as their window's
// constructor has returned, as "constructed ANSWER" (1 or 0), every
// presented frame as "frame N NANOSECONDS", every setPosition call as
// "position X Y", and every sf::sleep (with which SFML holds frames apart at
// a frame-rate limit) as "sleep MICROSECONDS".
// Where the folder holds the file DIR/hold (see hold.hpp), a test may ask it
// to hold the program once it has presented its next frame, until the test
// has read the window's pixels.

// Drain N is the event polling that comes before frame N is presented.
// Without DEMO_PROBE_DIR every call passes straight through.

#include "hold.hpp"
#include "ppm.hpp"
#include "preload.hpp"
#include "script_event.hpp"

#include <SFML/Graphics/Transformable.hpp>
#include <SFML/Window.hpp>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The class that declares isOpen and pollEvent: sf::Window in SFML 2.5, its
// base sf::WindowBase from 2.6 on; SFML 3's pollEvent returns an optional.
#if SFML_VERSION_MAJOR == 2 && SFML_VERSION_MINOR < 6
using EventWindow = sf::Window;
#define DEMO_IS_OPEN "_ZNK2sf6Window6isOpenEv"
#define DEMO_POLL_EVENT "_ZN2sf6Window9pollEventERNS_5EventE"
#elif SFML_VERSION_MAJOR == 2
using EventWindow = sf::WindowBase;
#define DEMO_IS_OPEN "_ZNK2sf10WindowBase6isOpenEv"
#define DEMO_POLL_EVENT "_ZN2sf10WindowBase9pollEventERNS_5EventE"
#else
using EventWindow = sf::WindowBase;
#define DEMO_IS_OPEN "_ZNK2sf10WindowBase6isOpenEv"
#define DEMO_POLL_EVENT "_ZN2sf10WindowBase9pollEventEv"
#endif

namespace {

namespace hold = harness::hold;

struct Probe {
    std::string dir;
    std::set<long> capture;
    std::map<long, std::deque<script::Event>> events; // by drain
    bool notOpen = false;
    long presented = 0;
    std::FILE* journal = nullptr;
    bool askedOpen = false; // isOpen has been called
    hold::Words* holding = nullptr; // the test's asks to hold the program
};

#if SFML_VERSION_MAJOR >= 3
sf::Event toSfml(const script::Event& e)
{
    using Kind = script::EventKind;
    const auto code = static_cast<sf::Keyboard::Key>(e.key);
    const auto button = static_cast<sf::Mouse::Button>(e.button);
    const auto scan = sf::Keyboard::Scancode::Unknown;
    switch (e.kind) {
    case Kind::Closed:
        break;
    case Kind::Resized:
        return sf::Event::Resized { { e.width, e.height } };
    case Kind::LostFocus:
        return sf::Event::FocusLost {};
    case Kind::GainedFocus:
        return sf::Event::FocusGained {};
    case Kind::TextEntered:
        return sf::Event::TextEntered { e.unicode };
    case Kind::KeyPressed:
        return sf::Event::KeyPressed { code, scan, e.alt, e.control, e.shift, e.system };
    case Kind::KeyReleased:
        return sf::Event::KeyReleased { code, scan, e.alt, e.control, e.shift, e.system };
    case Kind::MouseMoved:
        return sf::Event::MouseMoved { { e.x, e.y } };
    case Kind::MouseButtonPressed:
        return sf::Event::MouseButtonPressed { button, { e.x, e.y } };
    case Kind::MouseButtonReleased:
        return sf::Event::MouseButtonReleased { button, { e.x, e.y } };
    }
    return sf::Event::Closed {};
}
#else
// SFML 2's type of each kind; a switch without a default, as in nameOf.
sf::Event::EventType typeOf(script::EventKind kind)
{
    using Kind = script::EventKind;
    switch (kind) {
    case Kind::Closed:
        return sf::Event::Closed;
    case Kind::Resized:
        return sf::Event::Resized;
    case Kind::LostFocus:
        return sf::Event::LostFocus;
    case Kind::GainedFocus:
        return sf::Event::GainedFocus;
    case Kind::TextEntered:
        return sf::Event::TextEntered;
    case Kind::KeyPressed:
        return sf::Event::KeyPressed;
    case Kind::KeyReleased:
        return sf::Event::KeyReleased;
    case Kind::MouseMoved:
        return sf::Event::MouseMoved;
    case Kind::MouseButtonPressed:
        return sf::Event::MouseButtonPressed;
    case Kind::MouseButtonReleased:
        return sf::Event::MouseButtonReleased;
    }
    return sf::Event::Closed;
}

sf::Event toSfml(const script::Event& e)
{
    sf::Event event {};
    event.type = typeOf(e.kind);
    switch (event.type) {
    case sf::Event::Resized:
        event.size = { e.width, e.height };
        break;
    case sf::Event::TextEntered:
        event.text.unicode = e.unicode;
        break;
    case sf::Event::KeyPressed:
    case sf::Event::KeyReleased:
        event.key.code = static_cast<sf::Keyboard::Key>(e.key);
#if SFML_VERSION_MINOR >= 6
        event.key.scancode = sf::Keyboard::Scan::Unknown;
#endif
        event.key.alt = e.alt;
        event.key.control = e.control;
        event.key.shift = e.shift;
        event.key.system = e.system;
        break;
    case sf::Event::MouseMoved:
        event.mouseMove = { e.x, e.y };
        break;
    case sf::Event::MouseButtonPressed:
    case sf::Event::MouseButtonReleased:
        event.mouseButton = { static_cast<sf::Mouse::Button>(e.button), e.x, e.y };
        break;
    default:
        break;
    }
    return event;
}
#endif

Probe load()
{
    Probe loaded;
    const char* dir = std::getenv("DEMO_PROBE_DIR");
    if (!dir)
        return loaded;
    loaded.dir = dir;
    loaded.journal = harness::preload::readScript(
        loaded.dir, [&](const std::string& verb, std::istream& fields) {
            if (verb == "capture") {
                for (long frame; fields >> frame;)
                    loaded.capture.insert(frame);
            } else if (verb == "event") {
                long drain = 0;
                fields >> drain;
                if (const auto event = script::fromText(fields))
                    loaded.events[drain].push_back(*event);
            } else if (verb == "not-open") {
                loaded.notOpen = true;
            }
        });
    loaded.holding = hold::map(loaded.dir);
    return loaded;
}

Probe& probe()
{
    static Probe instance = load();
    return instance;
}

#ifdef DEMO_PROGRAMS_SANITIZED
// Built with the sanitizers, the probe cannot load where their runtime is
// not linked in: a process the program starts (the sanitizers' symbolizer,
// which reads their stacks) gets no preload, or it would die at once. Only
// here: elsewhere a wrapper the probe is loaded into too (valgrind's
// launcher) must hand it on to the program.
[[gnu::constructor]] void preloadForTheProgramAlone()
{
    unsetenv("LD_PRELOAD");
}
#endif

template<class Function> Function next(const char* symbol)
{
    return harness::preload::next<Function>("demo probe", symbol);
}

// Reads the back buffer (bottom row first) and writes it top row first.
void saveBackBuffer(const std::string& path, sf::Vector2u size)
{
    const auto width = static_cast<GLsizei>(size.x);
    const auto height = static_cast<GLsizei>(size.y);
    const size_t rowBytes = size_t { size.x } * 3;
    // One buffer for the whole run, so that saving frames does not grow the heap.
    static std::vector<unsigned char> pixels;
    pixels.resize(rowBytes * size.y);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    ppm::write(
        path, size.x, size.y, [&](unsigned y) { return &pixels[(size.y - 1 - y) * rowBytes]; });
}

// Where the test has asked for a hold it is not done with: every request of
// the frame just presented handled by the X server, so that the window there
// shows all of it, then the program waits until the test is done.
void holdIfAsked(Probe& p)
{
    if (!p.holding)
        return;
    const std::int32_t asked = hold::load(p.holding->asked);
    if (asked <= hold::load(p.holding->done))
        return;
    // The frame's pixels went in requests of SFML's connection, the one its
    // GL context draws for; some may still wait in its buffer.
    if (Display* display = glXGetCurrentDisplay())
        XSync(display, False);
    hold::store(p.holding->frame, static_cast<std::int32_t>(p.presented));
    hold::store(p.holding->held, asked);
    const timespec pause { 0, 1'000'000 }; // a millisecond
    while (hold::load(p.holding->done) < asked)
        nanosleep(&pause, nullptr);
}

} // namespace

bool EventWindow::isOpen() const
{
    static const auto real = next<bool (*)(const EventWindow*)>(DEMO_IS_OPEN);
    Probe& p = probe();
    const bool open = !p.notOpen && real(this);
    if (!p.askedOpen && p.journal) {
        std::fprintf(p.journal, "constructed %d\n", open ? 1 : 0);
        std::fflush(p.journal);
    }
    p.askedOpen = true;
    return open;
}

namespace {
// The next scripted event for the current drain, if any is left.
std::optional<script::Event> nextScripted()
{
    Probe& p = probe();
    auto scripted = p.events.find(p.presented);
    if (scripted == p.events.end() || scripted->second.empty())
        return std::nullopt;
    const script::Event event = scripted->second.front();
    scripted->second.pop_front();
    return event;
}
} // namespace

#if SFML_VERSION_MAJOR >= 3
std::optional<sf::Event> EventWindow::pollEvent()
{
    static const auto real = next<std::optional<sf::Event> (*)(EventWindow*)>(DEMO_POLL_EVENT);
    if (const auto scripted = nextScripted())
        return toSfml(*scripted);
    return real(this);
}
#else
bool EventWindow::pollEvent(sf::Event& event)
{
    static const auto real = next<bool (*)(EventWindow*, sf::Event&)>(DEMO_POLL_EVENT);
    if (const auto scripted = nextScripted()) {
        event = toSfml(*scripted);
        return true;
    }
    return real(this, event);
}
#endif

void sf::Window::display()
{
    static const auto real = next<void (*)(sf::Window*)>("_ZN2sf6Window7displayEv");
    static const auto realIsOpen = next<bool (*)(const EventWindow*)>(DEMO_IS_OPEN);
    Probe& p = probe();
    // After close() there is no context left to read from.
    if (p.capture.count(p.presented) && realIsOpen(this))
        saveBackBuffer(p.dir + "/frame-" + std::to_string(p.presented) + ".ppm", getSize());
    real(this);
    // The time first: what follows must not delay it.
    const auto presented = std::chrono::steady_clock::now().time_since_epoch();
    if (p.journal) {
        std::fprintf(p.journal, "frame %ld %lld\n", p.presented,
            static_cast<long long>(std::chrono::nanoseconds(presented).count()));
        std::fflush(p.journal);
    }
    holdIfAsked(p);
    ++p.presented;
}

namespace {
void journalPosition(float x, float y)
{
    if (Probe const& p = probe(); p.journal)
        std::fprintf(
            p.journal, "position %.9g %.9g\n", static_cast<double>(x), static_cast<double>(y));
}
} // namespace

// The form the demos use to move a shape: two floats in SFML 2, a vector in 3.
#if SFML_VERSION_MAJOR >= 3
void sf::Transformable::setPosition(sf::Vector2f position)
{
    static const auto real = next<void (*)(sf::Transformable*, sf::Vector2f)>(
        "_ZN2sf13Transformable11setPositionENS_7Vector2IfEE");
    journalPosition(position.x, position.y);
    real(this, position);
}
#else
void sf::Transformable::setPosition(float x, float y)
{
    static const auto real
        = next<void (*)(sf::Transformable*, float, float)>("_ZN2sf13Transformable11setPositionEff");
    journalPosition(x, y);
    real(this, x, y);
}
#endif

// How long SFML sleeps at the end of a frame to keep to the frame-rate limit:
// the limit's period less the time the frame took.
void sf::sleep(sf::Time duration)
{
    static const auto real = next<void (*)(sf::Time)>("_ZN2sf5sleepENS_4TimeE");
    if (const Probe& p = probe(); p.journal) {
        std::fprintf(p.journal, "sleep %lld\n", static_cast<long long>(duration.asMicroseconds()));
        std::fflush(p.journal);
    }
    real(duration);
}
