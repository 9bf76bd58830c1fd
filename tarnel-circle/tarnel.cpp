// tarnel-circle: a green circle that reports each release of W.
//
// Shows a green circle of radius 100, centred at (100, 100), in a 500 x 500
// window titled "WINDOW"; the picture never changes.
// Keys: releasing W prints "Recieved input" on standard output. Closing the
// window ends the program with status 0; if the window cannot be opened it
// exits 1.

#include <SFML/Graphics.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>

int main()
{
    // A standard descriptor closed at start would be taken by the X
    // connection, and output meant for it would go into the X protocol
    // stream: open it on /dev/null instead.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
    }

    // Default style (title bar, resizable border, close button) and default
    // OpenGL context settings.
#if SFML_VERSION_MAJOR >= 3
    sf::RenderWindow window(sf::VideoMode({ 500, 500 }, 32), "WINDOW");
#else
    sf::RenderWindow window(sf::VideoMode(500, 500, 32), "WINDOW");
#endif
    if (!window.isOpen())
        return EXIT_FAILURE; // SFML has already said why

    // Position (0, 0) is the top-left corner of the circle's bounding square.
    sf::CircleShape circle(100, 30);
    circle.setFillColor(sf::Color::Green);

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
                    std::cerr << "tarnel-circle: standard output: " << std::strerror(errno)
                              << std::endl;
                    return EXIT_FAILURE;
                }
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
                    std::cerr << "tarnel-circle: standard output: " << std::strerror(errno)
                              << std::endl;
                    return EXIT_FAILURE;
                }
            }
        }
#endif

        window.clear(sf::Color(0, 0, 0, 255));
        window.draw(circle, sf::RenderStates::Default);
        window.display();
    }
    return 0;
}
