// baseline: the bare SFML loop the demos are measured against.
//
// Opens the same 500 x 500 window as the demos, titled BASELINE_TITLE (which
// the build gives it and the benchmark), and runs poll, clear, draw,
// display, nothing else. Options choose what it shares with a demo:
//   --limit N   a frame-rate limit of N (as wendrel's 10)
//   --square    draw the demos' 5 x 5 green square
//   --circle    draw the demos' green circle of radius 100, 30 points
//   --rings     draw wendrel's 25 concentric rings of 30 points, in fixed greys
//   --key K     answer releases of the key K, a letter A to Z
//   --line TEXT write TEXT at each release of that key, flushed
// Closing the window ends it.

#include <SFML/Graphics.hpp>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    unsigned limit = 0;
    bool square = false, circle = false, rings = false;
    // The key whose releases it answers: none (Unknown) without --key.
    auto key = sf::Keyboard::Key::Unknown;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--limit" && i + 1 < argc)
            limit = static_cast<unsigned>(std::stoul(argv[++i]));
        else if (option == "--square")
            square = true;
        else if (option == "--circle")
            circle = true;
        else if (option == "--rings")
            rings = true;
        else if (option == "--key" && i + 1 < argc && argv[i + 1][0] >= 'A' && argv[i + 1][0] <= 'Z'
            && argv[i + 1][1] == '\0')
            key = static_cast<sf::Keyboard::Key>(argv[++i][0] - 'A'); // A to Z are 0 to 25
        else if (option == "--line" && i + 1 < argc)
            line = argv[++i];
        else {
            std::cerr << "usage: baseline [--limit N] [--square | --circle | --rings] [--key K]"
                         " [--line TEXT]\n";
            return 2;
        }
    }

    if (!line.empty() && key == sf::Keyboard::Key::Unknown) {
        std::cerr << "baseline: --line needs a --key\n";
        return 2;
    }

#if SFML_VERSION_MAJOR >= 3
    sf::RenderWindow window(sf::VideoMode({ 500, 500 }, 32), BASELINE_TITLE);
#else
    sf::RenderWindow window(sf::VideoMode(500, 500, 32), BASELINE_TITLE);
#endif
    if (!window.isOpen())
        return EXIT_FAILURE;
    if (limit > 0)
        window.setFramerateLimit(limit);

    sf::RectangleShape rectangle(sf::Vector2f(5, 5));
    rectangle.setFillColor(sf::Color::Green);
    sf::CircleShape disc(100, 30);
    disc.setFillColor(sf::Color::Green);
    sf::CircleShape ring[25];
    for (int i = 0; i < 25; ++i) {
        const float radius = static_cast<float>(i + 1) * 10;
        ring[i].setRadius(radius);
        ring[i].setPointCount(30);
        ring[i].setPosition(sf::Vector2f(250 - radius, 250 - radius));
        const auto grey = static_cast<std::uint8_t>(10 * i);
        ring[i].setFillColor(sf::Color(grey, grey, grey, 255));
    }

#if SFML_VERSION_MAJOR < 3
    sf::Event event;
#endif
    while (window.isOpen()) {
        // Read as the programs read them.
#if SFML_VERSION_MAJOR >= 3
        while (const std::optional event = window.pollEvent()) {
            const bool closed = event->is<sf::Event::Closed>();
            const auto* released = event->getIf<sf::Event::KeyReleased>();
            const bool releasedKey = released && released->code == key;
#else
        while (window.pollEvent(event)) {
            const bool closed = event.type == sf::Event::Closed;
            const bool releasedKey = event.type == sf::Event::KeyReleased && event.key.code == key;
#endif
            if (closed)
                window.close();
            else if (releasedKey && !line.empty())
                std::cout << line << std::endl;
        }
        window.clear(sf::Color::Black);
        if (square)
            window.draw(rectangle);
        if (circle)
            window.draw(disc);
        if (rings)
            for (int i = 24; i >= 0; --i)
                window.draw(ring[i]);
        window.display();
    }
    return 0;
}
