/*
 * Talks to an X server over an xcb connection of its own, making windows and writing the
 * _NET_SUPPORTING_WM_CHECK property on them and on the root. Changes are sent without a reply of
 * their own, so each is followed by settle, which asks a question through answers: the server
 * handles one client's requests in order, so a reply shows that the earlier ones are done. That
 * wait has a deadline, so a server that stays silent leads to an exception and not to a hang.
 */
#include "raw_client.hpp"

#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <string>

namespace harness {

RawClient::RawClient(const std::string& display)
    : connection_(xcb_connect(display.c_str(), nullptr))
{
    if (xcb_connection_has_error(connection_)) {
        // A failed connection must be released too, and the destructor does not run when a
        // constructor throws.
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + display);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* const atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
    if (!atom) {
        xcb_disconnect(connection_);
        throw std::runtime_error("no _NET_SUPPORTING_WM_CHECK atom on " + display);
    }
    checkAtom_ = atom->atom;
    std::free(atom);
}

RawClient::~RawClient()
{
    xcb_disconnect(connection_);
}

std::uint32_t RawClient::makeCheckWindow(std::uint32_t id)
{
    // An id of 0 asks for a fresh one; any other is used as given, and the server may refuse it.
    const xcb_window_t window = id ? id : xcb_generate_id(connection_);
    // The checked form keeps an error for xcb_request_check below instead of putting it in the
    // event queue.
    const xcb_void_cookie_t made
        = xcb_create_window_checked(connection_, XCB_COPY_FROM_PARENT, window, root_, -100, -100, 1,
            1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(
        connection_, XCB_PROP_MODE_REPLACE, window, checkAtom_, XCB_ATOM_WINDOW, 32, 1, &window);
    settle("a check window");
    // Answered already: this does not wait.
    if (xcb_generic_error_t* const error = xcb_request_check(connection_, made)) {
        const int code = error->error_code;
        std::free(error);
        throw std::runtime_error("the check window was refused: X error " + std::to_string(code));
    }
    return window;
}

void RawClient::destroyWindow(std::uint32_t window)
{
    xcb_destroy_window(connection_, window);
    settle("destroying a window");
}

// The server stores the id as plain data, so window need not exist.
void RawClient::setRootRecord(std::uint32_t window)
{
    xcb_change_property(
        connection_, XCB_PROP_MODE_REPLACE, root_, checkAtom_, XCB_ATOM_WINDOW, 32, 1, &window);
    settle("the root's record");
}

bool RawClient::answers(Duration timeout)
{
    const xcb_get_input_focus_cookie_t asked = xcb_get_input_focus(connection_);
    // Without the flush the request could stay in xcb's buffer, and the loop would wait for a
    // reply to a question never sent.
    xcb_flush(connection_);
    const auto deadline = Clock::now() + scaled(timeout);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Reads what has come, without waiting for more.
        if (xcb_poll_for_reply(connection_, asked.sequence, &reply, &error)) {
            const bool answered = reply != nullptr;
            std::free(reply);
            std::free(error);
            return answered;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Also keeps a negative timeout from poll, which would wait without end.
        if (left <= 0ms || xcb_connection_has_error(connection_))
            return false;
        pollfd ready { .fd = xcb_get_file_descriptor(connection_), .events = POLLIN, .revents = 0 };
        // Events wake this as well as the reply, hence the loop.
        poll(&ready, 1, static_cast<int>(left.count()));
    }
}

void RawClient::settle(const char* what)
{
    if (!answers())
        throw std::runtime_error(std::string(what) + ": the X server does not answer (grabbed?)");
}

} // namespace harness
