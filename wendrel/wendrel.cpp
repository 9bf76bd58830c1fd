// wendrel: 25 concentric grey rings whose shades flow towards the centre.
//
// Fills a 500 x 500 window with rings 10 pixels wide, painted from a palette
// of 25 greys (0, 10, ..., 240). Ten times a second every ring takes the grey
// the next larger ring had, so the pattern repeats every 25 frames.
// Keys: none; closing the window ends the program with status 0. Nothing is
// printed. It exits 1 if the window cannot be opened, and says why on
// standard error where the display has no OpenGL (GLX).

#include <SFML/Graphics.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>

// Last: Xlib's macros (None, Bool, Status) must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

int main()
{
    // A standard descriptor closed at start would be taken by the X
    // connection, and output meant for it would go into the X protocol
    // stream: open it on /dev/null instead (open takes the lowest free
    // descriptor, which is the closed one, as they are tried in order).
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
    }

    // Two faults of a display that SFML does not survive, looked for on a
    // connection of the program's own before SFML opens its window there.
    // Without a display at all SFML says so itself.
    if (Display* display = XOpenDisplay(nullptr)) {
        // SFML draws through OpenGL's GLX and crashes where the X server has
        // none, or refuses it (to untrusted ssh forwarding).
        int opcode = 0;
        int firstEvent = 0;
        int firstError = 0;
        if (!XQueryExtension(display, "GLX", &opcode, &firstEvent, &firstError)) {
            std::cerr << "wendrel: OpenGL (GLX) is not available on display "
                      << DisplayString(display) << std::endl;
            XCloseDisplay(display);
            return EXIT_FAILURE;
        }
        // A window manager that died untidily leaves the root window naming
        // its check window, which is gone; SFML would read that window, and
        // Xlib end the program on the error. The record is dead: remove it,
        // as `xprop -root -remove _NET_SUPPORTING_WM_CHECK` does. The check
        // window is a child of the root; the grab keeps a window manager
        // that starts meanwhile from losing its own record.
        const Window root = DefaultRootWindow(display);
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
        XGrabServer(display);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* named = nullptr;
        Window rootAgain = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned childCount = 0;
        if (check != None
            && XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format,
                   &count, &after, &named)
                == Success
            && count == 1
            && XQueryTree(display, root, &rootAgain, &parent, &children, &childCount)) {
            const Window checkWindow = *reinterpret_cast<Window*>(named);
            if (std::find(children, children + childCount, checkWindow) == children + childCount)
                XDeleteProperty(display, root, check);
        }
        XFree(children);
        XFree(named);
        XUngrabServer(display);
        XCloseDisplay(display);
    }

    // Default style (title bar, resizable border, close button) and default
    // OpenGL context settings.
#if SFML_VERSION_MAJOR >= 3
    sf::RenderWindow window(sf::VideoMode({ 500, 500 }, 32), "Window");
#else
    sf::RenderWindow window(sf::VideoMode(500, 500, 32), "Window");
#endif
    if (!window.isOpen())
        return EXIT_FAILURE; // SFML has already said why
    window.setFramerateLimit(10);

    // Ring i has radius 10 (i + 1); its position is the top-left corner of its
    // bounding box, so every ring is centred on (250, 250).
    int phase = 0;
    sf::CircleShape rings[25];
    sf::Color palette[25];
    for (int i = 0; i < 25; ++i) {
        const float radius = static_cast<float>(i + 1) * 10;
        rings[i].setRadius(radius);
        rings[i].setPointCount(30);
        const float corner = 250 - radius;
        rings[i].setPosition(sf::Vector2f(corner, corner));
        const auto grey = static_cast<std::uint8_t>(10 * i);
        palette[i] = sf::Color(grey, grey, grey, 255);
    }

#if SFML_VERSION_MAJOR < 3
    sf::Event event;
#endif
    while (window.isOpen()) {
#if SFML_VERSION_MAJOR >= 3
        // SFML 3 hands out each event as a new optional value.
        while (const std::optional event = window.pollEvent()) {
            if (event->is<sf::Event::Closed>())
                window.close(); // this frame still finishes
        }
#else
        while (window.pollEvent(event)) {
            if (event.type == sf::Event::Closed)
                window.close(); // this frame still finishes
        }
#endif

        // In frame n ring j shows palette entry (j + n) mod 25: the grey the
        // next larger ring showed one frame before.
        for (int j = 0; j < 25; ++j) {
            int k = j + phase;
            if (k > 24)
                k -= 25;
            rings[j].setFillColor(palette[k]);
        }
        phase = (phase + 1) % 25;

        // The corners outside the largest ring show that ring's grey.
        window.clear(rings[24].getFillColor());
        // Largest first, so each smaller ring covers the middle of the larger.
        for (int i = 24; i >= 0; --i)
            window.draw(rings[i], sf::RenderStates::Default);
        window.display(); // waits out the rest of the tenth of a second
    }
    return 0;
}
