// tarnel-square: a small square that steps to the right at each release of W.
//
// Shows a 5 x 5 green square in the top-left corner of a 500 x 500 window.
// Keys: releasing W prints "Recieved input" on standard output, turns the
// square red and moves it 10 pixels further right. Closing the window ends
// the program with status 0. It exits 1 if the window cannot be opened, and
// says why on standard error where the display has no OpenGL (GLX) or a line
// cannot be written.

#include <SFML/Graphics.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
            std::cerr << "tarnel-square: OpenGL (GLX) is not available on display "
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

    sf::RectangleShape square(sf::Vector2f(5, 5));
    square.setFillColor(sf::Color::Green);
    float offset = 0; // the square's x position; never wrapped, it may leave the view

#if SFML_VERSION_MAJOR < 3
    sf::Event event; // SFML 2 fills in the same event at every poll
#endif
    while (window.isOpen()) {
#if SFML_VERSION_MAJOR >= 3
        // SFML 3 hands out each event as a new optional value.
        while (const std::optional event = window.pollEvent()) {
            if (event->is<sf::Event::Closed>()) {
                window.close(); // this frame still finishes
            } else if (const auto* key = event->getIf<sf::Event::KeyReleased>();
                       key && key->code == sf::Keyboard::Key::W) {
                // endl flushes, so a reader on a pipe sees the line at once.
                std::cout << "Recieved input" << std::endl;
                // A line that cannot be written (a full disk, a descriptor
                // not open for writing) ends the run, as it ends other Unix
                // tools; a reader that has gone ends it by SIGPIPE instead.
                if (!std::cout) {
                    std::cerr << "tarnel-square: standard output: " << std::strerror(errno)
                              << std::endl;
                    return EXIT_FAILURE;
                }
                square.setFillColor(sf::Color::Red);
                offset += 10;
                square.setPosition({ offset, 0 });
            }
        }
#else
        while (window.pollEvent(event)) {
            if (event.type == sf::Event::Closed) {
                window.close(); // this frame still finishes
            } else if (event.type == sf::Event::KeyReleased && event.key.code == sf::Keyboard::W) {
                // endl flushes, so a reader on a pipe sees the line at once.
                std::cout << "Recieved input" << std::endl;
                // A line that cannot be written (a full disk, a descriptor
                // not open for writing) ends the run, as it ends other Unix
                // tools; a reader that has gone ends it by SIGPIPE instead.
                if (!std::cout) {
                    std::cerr << "tarnel-square: standard output: " << std::strerror(errno)
                              << std::endl;
                    return EXIT_FAILURE;
                }
                square.setFillColor(sf::Color::Red);
                offset += 10;
                square.setPosition(offset, 0);
            }
        }
#endif

        window.clear(sf::Color::Black);
        window.draw(square, sf::RenderStates::Default);
        window.display();
    }
    return 0;
}
