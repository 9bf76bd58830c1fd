// A probe preloaded (LD_PRELOAD) into a demo program, for frame-exact tests.
//
// It wraps three calls of sf::Window. With DEMO_PROBE_DIR set it reads the
// script DIR/script, whose lines are
//   capture N...         save frame N's back buffer as DIR/frame-N.ppm
//   event N TYPE ARGS... hand out this event in drain N, before real events
//   not-open             isOpen() answers false, as if the window had failed
//   count N M            under callgrind: count from frame N to frame M only
// and journals in DIR/journal every presented frame as "frame N NANOSECONDS"
// and every sf::Transformable::setPosition(x, y) call as "position X Y";
// at the first frame it journals "memory PRIVATE_DIRTY_KIB".

// Drain N is the event polling that comes before frame N is presented.
// Without DEMO_PROBE_DIR every call passes straight through.

#include <SFML/Graphics/Transformable.hpp>
#include <SFML/Window.hpp>

#include <GL/gl.h>
#include <dlfcn.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Probe {
    bool active = false;
    std::string dir;
    std::set<long> capture;
    std::map<long, std::deque<sf::Event>> events; // by drain
    bool notOpen = false;
    long countFrom = -1, countTo = -1;
    long presented = 0;
    std::FILE* journal = nullptr;
};

sf::Event parseEvent(std::istringstream& fields)
{
    int type = 0;
    long a = 0, b = 0, c = 0, d = 0, e = 0;
    fields >> type >> a >> b >> c >> d >> e;
    sf::Event event {};
    event.type = static_cast<sf::Event::EventType>(type);
    switch (event.type) {
    case sf::Event::KeyPressed:
    case sf::Event::KeyReleased:
        event.key.code = static_cast<sf::Keyboard::Key>(a);
        event.key.alt = b != 0;
        event.key.control = c != 0;
        event.key.shift = d != 0;
        event.key.system = e != 0;
        break;
    case sf::Event::Resized:
        event.size.width = static_cast<unsigned>(a);
        event.size.height = static_cast<unsigned>(b);
        break;
    case sf::Event::TextEntered:
        event.text.unicode = static_cast<sf::Uint32>(a);
        break;
    case sf::Event::MouseMoved:
        event.mouseMove.x = static_cast<int>(a);
        event.mouseMove.y = static_cast<int>(b);
        break;
    case sf::Event::MouseButtonPressed:
    case sf::Event::MouseButtonReleased:
        event.mouseButton.button = static_cast<sf::Mouse::Button>(a);
        event.mouseButton.x = static_cast<int>(b);
        event.mouseButton.y = static_cast<int>(c);
        break;
    default:
        break;
    }
    return event;
}

Probe load()
{
    Probe loaded;
    const char* dir = std::getenv("DEMO_PROBE_DIR");
    if (!dir)
        return loaded;
    loaded.active = true;
    loaded.dir = dir;
    std::ifstream script(loaded.dir + "/script");
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream fields(line);
        std::string verb;
        fields >> verb;
        if (verb == "capture") {
            for (long frame; fields >> frame;)
                loaded.capture.insert(frame);
        } else if (verb == "event") {
            long drain = 0;
            fields >> drain;
            loaded.events[drain].push_back(parseEvent(fields));
        } else if (verb == "not-open") {
            loaded.notOpen = true;
        } else if (verb == "count") {
            fields >> loaded.countFrom >> loaded.countTo;
        }
    }
    loaded.journal = std::fopen((loaded.dir + "/journal").c_str(), "w");
    return loaded;
}

Probe& probe()
{
    static Probe instance = load();
    return instance;
}

template<class Function> Function next(const char* symbol)
{
    void* function = dlsym(RTLD_NEXT, symbol);
    if (!function) {
        std::fprintf(stderr, "demo probe: %s not found\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(function);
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
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fprintf(file, "P6\n%u %u\n255\n", size.x, size.y);
    for (unsigned row = size.y; row-- > 0;)
        std::fwrite(&pixels[row * rowBytes], 1, rowBytes, file);
    std::fclose(file);
}

// The process's private dirty memory, in KiB, from /proc.
long privateDirtyKiB()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    long total = 0;
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Private_Dirty:", 0) == 0)
            total += std::stol(line.substr(14));
    return total;
}

} // namespace

bool sf::Window::isOpen() const
{
    static const auto real = next<bool (*)(const sf::Window*)>("_ZNK2sf6Window6isOpenEv");
    return !probe().notOpen && real(this);
}

bool sf::Window::pollEvent(sf::Event& event)
{
    static const auto real
        = next<bool (*)(sf::Window*, sf::Event&)>("_ZN2sf6Window9pollEventERNS_5EventE");
    Probe& p = probe();
    auto scripted = p.events.find(p.presented);
    if (scripted != p.events.end() && !scripted->second.empty()) {
        event = scripted->second.front();
        scripted->second.pop_front();
        return true;
    }
    return real(this, event);
}

void sf::Window::display()
{
    static const auto real = next<void (*)(sf::Window*)>("_ZN2sf6Window7displayEv");
    static const auto realIsOpen = next<bool (*)(const sf::Window*)>("_ZNK2sf6Window6isOpenEv");
    Probe& p = probe();
    // After close() there is no context left to read from.
    if (p.capture.count(p.presented) && realIsOpen(this))
        saveBackBuffer(p.dir + "/frame-" + std::to_string(p.presented) + ".ppm", getSize());
    real(this);
    // The time first: what follows must not delay it.
    const auto presented = std::chrono::steady_clock::now().time_since_epoch();
    // Under callgrind, count the frames in between: the steady state.
    if (p.presented == p.countFrom)
        CALLGRIND_ZERO_STATS;
    if (p.presented == p.countTo)
        CALLGRIND_DUMP_STATS_AT("steady state");
    if (p.journal) {
        std::fprintf(p.journal, "frame %ld %lld\n", p.presented,
            static_cast<long long>(std::chrono::nanoseconds(presented).count()));
        if (p.presented == 0)
            std::fprintf(p.journal, "memory %ld\n", privateDirtyKiB());
        std::fflush(p.journal);
    }
    ++p.presented;
}

void sf::Transformable::setPosition(float x, float y)
{
    static const auto real
        = next<void (*)(sf::Transformable*, float, float)>("_ZN2sf13Transformable11setPositionEff");
    Probe& p = probe();
    if (p.journal)
        std::fprintf(
            p.journal, "position %.9g %.9g\n", static_cast<double>(x), static_cast<double>(y));
    real(this, x, y);
}
