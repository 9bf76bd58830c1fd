// A private X server for a test: Xvfb, with a window manager or not, or
// Xwayland under a Wayland compositor.
#pragma once

#include "processes.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// Which X server an XServer starts, and what runs on it: the desktops the
// programs are tried on. (A Desktop is the user on one connection to it.)
enum class ServerKind : std::uint8_t {
    Bare, // Xvfb alone: no window manager, as in most test setups
    Openbox, // Xvfb with openbox, a reparenting window manager
    Xwayland, // Xwayland under weston's headless compositor, as on a Wayland desktop
    // nxagent, the X server of x2go's and NX's remote sessions, nested in
    // an Xvfb as it is in a desktop at the other end; its GLX is 1.2
    Nxagent,
};
std::string nameOf(ServerKind kind); // "BareXvfb", "Openbox", "Xwayland", "Nxagent"

// How an XServer is started.
struct XServerOptions {
    ServerKind kind = ServerKind::Bare;
    std::string screen = "1280x1024x24"; // Xvfb's WIDTHxHEIGHTxDEPTH
    std::vector<std::string> wrapper = {}; // runs Xvfb under this, e.g. taskset
    std::vector<std::string> extraArgs = {}; // more Xvfb options, e.g. {"-extension", "GLX"}
    // Only clients with the server's cookie may connect (see XServer::authority).
    bool accessControl = false;
    // Resets whenever its last client leaves, as under xvfb-run and xinit;
    // otherwise -noreset, so that a keyboard layout a test sets outlives the
    // program it starts.
    bool resets = false;
    // A second screen like the first, and display() names it (":N.1"), as
    // a second monitor run as a screen of its own.
    bool onSecondScreen = false;
    // That second screen's WIDTHxHEIGHTxDEPTH, where it is not like the first.
    std::string secondScreen = {};
    // The window manager of an Openbox desktop: openbox, or a stand-in
    // through which a test sees how the harness tells a start that hangs.
    std::string openbox = "/usr/bin/openbox";
};

// A private X server on a free display, stopped by its PID: Xvfb (with
// openbox running on it for an Openbox desktop, or nxagent nested in it),
// or Xwayland under weston.
class XServer {
public:
    explicit XServer(const XServerOptions& options = {});
    const std::string& display() const { return display_; } // e.g. ":7", ":7.1"
    ServerKind kind() const { return kind_; }
    // With access control: an XAUTHORITY file that lets a client in as
    // trusted, or one made by the SECURITY extension for an untrusted
    // client, as `ssh -X` without ForwardX11Trusted makes it.
    const std::string& authority() const { return authority_; }
    std::string untrustedAuthority() const;
    // One that holds a cookie for this display, but not the server's.
    std::string forgedAuthority() const;
    // A server that resets: how many times it has been ready for clients,
    // 1 once started and one more after each reset (0 for other servers).
    int generation() const;
    // The server's process: Xvfb, or weston, which runs Xwayland.
    pid_t pid() const { return process_.pid(); }
    // Ends the server, as when it dies under its clients.
    void stop() { process_.stop(); }

private:
    void startXvfb(const XServerOptions& options);
    void startWeston();
    void startOpenbox(const std::string& program);
    void startNxagent();

    ServerKind kind_ = ServerKind::Bare;
    TempDir dir_;
    std::string display_;
    std::string authority_;
    Child process_; // Xvfb, or weston, which runs Xwayland
    Child windowManager_;
    Child nested_; // nxagent, stopped before the Xvfb it shows on
};

} // namespace harness
