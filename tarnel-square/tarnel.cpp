// tarnel-square: a small square that steps to the right at each release of W.
//
// Shows a 5 x 5 green square in the top-left corner of a 500 x 500 window.
// Keys: releasing W prints "Recieved input" on standard output, turns the
// square red and moves it 10 pixels further right. Closing the window ends
// the program with status 0; if the window cannot be opened it exits 1.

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
