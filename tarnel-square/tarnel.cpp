// tarnel-square: a small square that steps to the right at each release of W.
//
// Shows a 5 x 5 green square in the top-left corner of a 500 x 500 window.
// Keys: releasing W prints "Recieved input" on standard output, turns the
// square red and moves it 10 pixels further right. Closing the window ends
// the program with status 0. It exits 1 if the window cannot be opened, and
// says why on standard error where no display can be opened, the display has
// no OpenGL (GLX) that SFML can use or no visual of its depth that SFML can
// draw on, or a line cannot be written.

#include <SFML/Graphics.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include <xcb/glx.h>
#include <xcb/xcb.h>

int main()
{
    // The name the program's messages begin with, and its window's title.
    const char* const name = "tarnel-square";
    const char* const title = "Window";

    // A standard descriptor closed at start would be taken by the X
    // connection, and output meant for it would go into the X protocol
    // stream: open it on /dev/null instead (open takes the lowest free
    // descriptor, which is the closed one, as they are tried in order).
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
    }

    // The display is asked, on a connection of the program's own, for the
    // faults SFML does not survive, before SFML opens its window there. XCB
    // sends the questions together and hands errors back, where Xlib would
    // end the program on them.
    const char* const displayName = std::getenv("DISPLAY");
    int screenNumber = 0;
    // A server that refuses the connection says why, and XCB writes that to
    // standard error with an end of line of its own after the server's: it
    // is caught in a file meanwhile, and written again with one.
    const int errFd = dup(STDERR_FILENO);
    const int reasonFd = memfd_create("reason", MFD_CLOEXEC);
    const bool catching = errFd >= 0 && reasonFd >= 0 && dup2(reasonFd, STDERR_FILENO) >= 0;
    xcb_connection_t* const display = xcb_connect(nullptr, &screenNumber);
    if (catching)
        dup2(errFd, STDERR_FILENO);
    const off_t written = catching ? lseek(reasonFd, 0, SEEK_CUR) : 0;
    void* const caught = written > 0
        ? mmap(nullptr, static_cast<size_t>(written), PROT_READ, MAP_PRIVATE, reasonFd, 0)
        : MAP_FAILED;
    if (caught != MAP_FAILED) {
        std::string_view reason(static_cast<const char*>(caught), static_cast<size_t>(written));
        while (!reason.empty() && reason.back() == '\n')
            reason.remove_suffix(1);
        if (!reason.empty())
            std::cerr << reason << std::endl;
        munmap(caught, static_cast<size_t>(written));
    }
    if (errFd >= 0)
        close(errFd);
    if (reasonFd >= 0)
        close(reasonFd);
    if (const int error = xcb_connection_has_error(display)) {
        // SFML would abort here, and blame DISPLAY even where the server
        // refused the connection (whose reason is above).
        if (!displayName || !*displayName)
            std::cerr << name << ": cannot open a display: DISPLAY is not set or empty"
                      << std::endl;
        else if (error == XCB_CONN_CLOSED_PARSE_ERR)
            std::cerr << name << ": cannot open display " << displayName << ": not a display name"
                      << std::endl;
        else if (error == XCB_CONN_CLOSED_INVALID_SCREEN)
            std::cerr << name << ": cannot open display " << displayName << ": it has no screen "
                      << screenNumber << std::endl;
        else
            std::cerr << name << ": cannot open display " << displayName << std::endl;
        xcb_disconnect(display);
        return EXIT_FAILURE;
    }
    const char checkName[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_prefetch_extension_data(display, &xcb_glx_id);
    const xcb_intern_atom_cookie_t checkAsked
        = xcb_intern_atom(display, 1, sizeof checkName - 1, checkName);
    // XCB keeps the extension's answer, for the GLX requests below.
    const xcb_query_extension_reply_t* const glx = xcb_get_extension_data(display, &xcb_glx_id);
    const bool hasGlx = glx && glx->present;
    xcb_intern_atom_reply_t* const checkAtom = xcb_intern_atom_reply(display, checkAsked, nullptr);
    const xcb_atom_t check = checkAtom ? checkAtom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(checkAtom);

    // SFML draws through OpenGL's GLX and crashes where the X server has
    // none, or refuses it (to untrusted ssh forwarding).
    if (!hasGlx) {
        std::cerr << name << ": OpenGL (GLX) is not available on display " << displayName
                  << std::endl;
        xcb_disconnect(display);
        return EXIT_FAILURE;
    }

    // Each round trip is a wait at every start, a long one on a far display
    // (ssh -X): the checks' questions that need only these two answers and
    // the connection's set-up go together, GLX's version, its list of
    // visuals on a screen of fewer than 24 bits, and the root window's
    // record, each judged below in turn. Only what needs their answers
    // waits for them: the window the record names, and under SFML 2.5 the
    // vendor request where GLX is older than 1.3.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(display));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* const screen = screens.data;
    const xcb_window_t root = screen->root;
    int rootBits = 0; // the root visual's colour bits
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem;
         xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
             xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual)
                rootBits
                    = __builtin_popcount(v.data->red_mask | v.data->green_mask | v.data->blue_mask);
    const xcb_glx_query_version_cookie_t versionAsked = xcb_glx_query_version(display, 1, 4);
    const xcb_glx_get_visual_configs_cookie_t visualsAsked = rootBits < 24
        ? xcb_glx_get_visual_configs(display, static_cast<uint32_t>(screenNumber))
        : xcb_glx_get_visual_configs_cookie_t {};
    xcb_get_property_cookie_t recordAsked = check != XCB_ATOM_NONE
        ? xcb_get_property(display, 0, root, check, XCB_ATOM_WINDOW, 0, 1)
        : xcb_get_property_cookie_t {};

    // Nor does SFML run on every GLX older than 1.3, such as nxagent's (the
    // X server of x2go's and NX's sessions): SFML 2.6 and later crash on any
    // such GLX, calling through a null pointer as they set it up. Under SFML
    // 2.5 Mesa asks such a server for a drawable's attributes by a vendor
    // request (GetDrawableAttributesSGIX); nxagent refuses it, and Xlib ends
    // the program on the error. Built on SFML 2.5, the program asks that
    // request here too, of the root window, and refuses only on its refusal.
    xcb_glx_query_version_reply_t* const version
        = xcb_glx_query_version_reply(display, versionAsked, nullptr);
    const std::uint32_t major = version ? version->major_version : 0;
    const std::uint32_t minor = version ? version->minor_version : 0;
    std::free(version);
    bool tooOld = major < 1 || (major == 1 && minor < 3);
#if SFML_VERSION_MAJOR == 2 && SFML_VERSION_MINOR < 6
    if (tooOld) {
        const std::uint32_t drawable = screen->root;
        xcb_generic_error_t* error = nullptr;
        std::free(xcb_glx_vendor_private_with_reply_reply(display,
            xcb_glx_vendor_private_with_reply(display, 0x1000a, 0, sizeof drawable,
                reinterpret_cast<const std::uint8_t*>(&drawable)),
            &error));
        // GLX's eighth error: GLXUnsupportedPrivateRequest.
        tooOld = error && error->error_code == glx->first_error + 8;
        std::free(error);
    }
#endif
    if (tooOld) {
        std::cerr << name << ": OpenGL (GLX) on display " << displayName << " is version " << major
                  << "." << minor << ", which SFML cannot draw with" << std::endl;
        xcb_disconnect(display);
        return EXIT_FAILURE;
    }

    // SFML asks for 32 bits a pixel and draws on the GLX visual nearest to
    // that, of any depth. On a screen of 15 or 16 bits that is the 32-bit
    // visual that compositing adds, and X refuses SFML's window there
    // (BadMatch: SFML gives it no border of its depth); where GLX has no
    // double-buffered visual at all, SFML crashes. Only such a screen is
    // asked for GLX's visuals, a large reply: SFML's choice is found as SFML
    // finds it, and a window it cannot have is not tried.
    if (rootBits < 24) {
        xcb_glx_get_visual_configs_reply_t* const configs
            = xcb_glx_get_visual_configs_reply(display, visualsAsked, nullptr);
        // SFML's score: how far the colour bits fall short of 32, a hundred
        // thousand times, or how far they pass it; then the depth and
        // stencil bits, as none are asked for. SFML reads the visuals in the
        // order the display lists them, which GLX's list need not follow,
        // and the first of equals wins.
        const std::uint32_t properties = configs ? configs->num_properties : 0;
        const std::uint32_t count = configs && properties >= 18 ? configs->num_visuals : 0;
        const std::uint32_t* const firstConfig
            = configs ? xcb_glx_get_visual_configs_property_list(configs) : nullptr;
        bool found = false;
        std::int64_t best = 0;
        int chosenDepth = 0;
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem;
             xcb_depth_next(&d))
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
                 xcb_visualtype_next(&v))
                for (std::uint32_t i = 0; i < count; ++i) {
                    // visual, class, RGBA, red, green, blue, alpha, 4
                    // accumulation sizes, double buffer, stereo, buffer,
                    // depth, stencil, ...
                    const std::uint32_t* const config
                        = firstConfig + static_cast<std::size_t>(properties) * i;
                    if (config[0] != v.data->visual_id)
                        continue;
                    // Counted in 64 bits, signed: a shortfall is negative
                    // where the bits pass 32, and no sum of the reply's
                    // numbers overflows.
                    const std::int64_t colourBits
                        = std::int64_t { config[3] } + config[4] + config[5] + config[6];
                    const std::int64_t shortOf = 32 - colourBits;
                    const std::int64_t score = (shortOf > 0 ? shortOf * 100000 : -shortOf)
                        + std::int64_t { config[14] } + config[15];
                    if (config[2] && config[11] && (!found || score < best)) {
                        found = true;
                        best = score;
                        chosenDepth = d.data->depth;
                    }
                    break;
                }
        std::free(configs);
        if (chosenDepth != screen->root_depth) {
            std::cerr << name << ": the display's depth (" << int { screen->root_depth }
                      << " bits) has no visual that SFML can draw on" << std::endl;
            xcb_disconnect(display);
            return EXIT_FAILURE;
        }
    }

    // A window manager that died untidily leaves the root window naming its
    // check window, which is gone; SFML reads that window, and Xlib ends the
    // program on the error. Such a dead record is removed, as `xprop -root
    // -remove _NET_SUPPORTING_WM_CHECK` would; any other is left alone, as a
    // live manager's check window may be anywhere (on another screen, under
    // a virtual root). The record is read as SFML reads it, its first item
    // as a window (of type WINDOW, format 32): one of another type or format,
    // or without an item, names no window for SFML, and stays. A dead record
    // is looked at again under a grab, so that a window manager starting
    // meanwhile keeps its new one.
    bool dead = false;
    int looks = 0;
    while (check != XCB_ATOM_NONE && looks < 2 && (looks == 0 || dead)) {
        if (++looks == 2) {
            xcb_grab_server(display);
            recordAsked = xcb_get_property(display, 0, root, check, XCB_ATOM_WINDOW, 0, 1);
        }
        dead = false;
        xcb_get_property_reply_t* const record
            = xcb_get_property_reply(display, recordAsked, nullptr);
        if (record && record->format == 32 && xcb_get_property_value_length(record) == 4) {
            const xcb_window_t named = *static_cast<xcb_window_t*>(xcb_get_property_value(record));
            xcb_generic_error_t* error = nullptr;
            std::free(xcb_get_property_reply(display,
                xcb_get_property(display, 0, named, check, XCB_ATOM_WINDOW, 0, 1), &error));
            dead = error && error->error_code == XCB_WINDOW;
            std::free(error);
        }
        std::free(record);
    }
    if (looks == 2) {
        if (dead)
            xcb_delete_property(display, root, check);
        xcb_ungrab_server(display);
        // A round trip: the record is gone before SFML reads it.
        std::free(xcb_get_input_focus_reply(display, xcb_get_input_focus(display), nullptr));
    }

    // Default style (title bar, resizable border, close button) and default
    // OpenGL context settings.
#if SFML_VERSION_MAJOR >= 3
    sf::RenderWindow window(sf::VideoMode({ 500, 500 }, 32), title);
#else
    sf::RenderWindow window(sf::VideoMode(500, 500, 32), title);
#endif
    // Only now, with SFML's own connection open, may the first one close: a
    // server that resets when its last client leaves (xvfb-run, xinit) would
    // reset between the two, and SFML abort on it.
    xcb_disconnect(display);
    if (!window.isOpen())
        return EXIT_FAILURE; // SFML has already said why

    sf::RectangleShape square(sf::Vector2f(5, 5));
    square.setFillColor(sf::Color::Green);
    float offset = 0; // the square's x position; never wrapped, it may leave the view

#if SFML_VERSION_MAJOR < 3
    sf::Event event;
#endif
    while (window.isOpen()) {
        // Only how an event is read differs between SFML 2, which fills in
        // the same event at every poll, and SFML 3, which hands out each as
        // a new optional value; each is then handled once, below.
#if SFML_VERSION_MAJOR >= 3
        while (const std::optional event = window.pollEvent()) {
            const bool closed = event->is<sf::Event::Closed>();
            const auto* released = event->getIf<sf::Event::KeyReleased>();
            const bool releasedW = released && released->code == sf::Keyboard::Key::W;
#else
        while (window.pollEvent(event)) {
            const bool closed = event.type == sf::Event::Closed;
            const bool releasedW
                = event.type == sf::Event::KeyReleased && event.key.code == sf::Keyboard::W;
#endif
            if (closed) {
                window.close(); // this frame still finishes
            } else if (releasedW) {
                // endl flushes, so a reader on a pipe sees the line at once.
                std::cout << "Recieved input" << std::endl;
                // A line that cannot be written (a full disk, a descriptor
                // not open for writing) ends the run, as it ends other Unix
                // tools; a reader that has gone ends it by SIGPIPE instead.
                if (!std::cout) {
                    std::cerr << name << ": standard output: " << std::strerror(errno) << std::endl;
                    return EXIT_FAILURE;
                }
                square.setFillColor(sf::Color::Red);
                offset += 10;
#if SFML_VERSION_MAJOR >= 3
                square.setPosition({ offset, 0 }); // SFML 3 has no two-float form
#else
                square.setPosition(offset, 0);
#endif
            }
        }

        window.clear(sf::Color::Black);
        window.draw(square, sf::RenderStates::Default);
        window.display();
    }
    return 0;
}
