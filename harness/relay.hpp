// An X protocol relay between a program and a private X server: a display of
// its own on a Unix socket that carries each connection through to the server,
// reads the client's requests as they pass (counted by major opcode, per
// connection) and can hold a connection at a chosen request, so that a test
// acts between two of the program's requests at a moment it picks. It can
// also answer GLX's list of visuals with another list than the server's,
// and GLX's version with an older one, and count the round trips a client
// waits for.
#pragma once

#include "wait.hpp"
#include "xserver.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace harness {

// Major opcodes of the core protocol that tests count.
namespace opcode {
    constexpr std::uint8_t kGetProperty = 20, kGrabServer = 36, kUngrabServer = 37,
                           kGetInputFocus = 43, kPutImage = 72;
}
// GLX's minor opcodes that the relay answers for or tests count.
namespace glxOpcode {
    constexpr std::uint8_t kQueryVersion = 7, kGetVisualConfigs = 14;
}

// A reply to GLX's GetVisualConfigs: for each visual of the screen that GLX
// draws on, its properties. Each visual has `properties` of them: first the
// 18 that every server sends (visual, class, RGBA, red, green, blue, alpha,
// 4 accumulation sizes, double buffer, stereo, buffer size, depth, stencil,
// auxiliary buffers, level), then pairs of a GLX attribute and its value.
struct VisualConfigs {
    std::uint32_t properties = 0;
    std::vector<std::vector<std::uint32_t>> visuals;
};
// Which property of a visual is which, by its place.
namespace visualProperty {
    constexpr std::size_t kVisual = 0, kClass = 1, kRgba = 2, kRed = 3, kGreen = 4, kBlue = 5,
                          kAlpha = 6, kDoubleBuffer = 11, kBufferSize = 13, kDepth = 14,
                          kStencil = 15;
}

class Relay {
public:
    // A local display, :N, that forwards to `server`'s socket: it listens
    // on the abstract socket that X clients try first for display N, at the
    // first number from 1000 on that no other server has taken there. It
    // needs no network, not even loopback. It carries bytes only: a
    // connection on which descriptors come (MIT-SHM's AttachFd, DRI3's) is
    // closed, with a line on standard error, as the programs pass none to
    // Xvfb on any SFML version.
    explicit Relay(const XServer& server);
    ~Relay(); // every connection through it is closed
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    const std::string& display() const { return display_; }

    // Holds connection `connection` (0: the first to connect) once its
    // `nth` request of this major opcode has gone to the server and the
    // reply (or error) to it has come back to the client: nothing more it
    // sends reaches the server until go(). Set before the client connects.
    void holdAfterReply(int connection, std::uint8_t major, int nth = 1);
    // Waits until the connection is held there; false if it is not in time.
    bool waitUntilHeld(Duration timeout = 20s);
    // What the held connection sent meanwhile, and all after it, goes on.
    void go();
    // Passes on each request of this major opcode, on every connection, only
    // `delay` after the one before it, as a slow link does: a picture the
    // client sends in several PutImage requests reaches the server part by
    // part. Set before the client connects.
    void slowDown(std::uint8_t major, Duration delay);

    // The connections made so far, and whether the client has closed one.
    int connections() const;
    bool closed(int connection) const;
    // The requests the client sent on a connection, by major opcode (those
    // still held back not counted).
    std::map<std::uint8_t, int> requests(int connection) const;

    // Every connection's GLX GetVisualConfigs is answered with what
    // `rewrite` makes of the server's reply, on whichever screen it asks
    // about. Set before the client connects.
    void rewriteVisualConfigs(std::function<VisualConfigs(const VisualConfigs&)> rewrite);
    // And every GLX QueryVersion with this version of GLX, as an older
    // server than the relay's would answer. Set before the client connects.
    void answerGlxVersion(std::uint32_t major, std::uint32_t minor);
    // Counts each connection's GLX requests by their minor opcode too, for
    // glxRequests(). Set before the client connects.
    void countGlxRequests();
    std::map<std::uint8_t, int> glxRequests(int connection) const;

    // Counts the round trips the client waits for on each connection, from
    // its set-up on, until it asks for a window there (CreateWindow) or
    // opens another connection: once it has sent a request, what the
    // server sends it is held back until its process is seen asleep,
    // waiting; that is one round trip, and what was held goes on. Requests
    // sent without a wait between them share one. The count is by what the
    // client sends and waits for, not by a clock, so it is exact however
    // loaded the machine. Set before the client connects; not with a hold.
    void countRoundTrips();
    int roundTrips(int connection) const;
    // Whether the client has asked for a window on a connection.
    bool madeAWindow(int connection) const;

private:
    struct Connection;
    void acceptAll(const std::stop_token& stop);
    void clientToServer(Connection& c);
    void serverToClient(Connection& c);
    std::uint8_t serversGlxOpcode() const;
    std::string rewritten(const std::string& reply, std::uint8_t minor, bool bigEndian) const;
    bool toClient(Connection& c, const std::string& bytes);
    void watchWaits(Connection& c, const std::stop_token& stop);
    void stopCounting(Connection& c);

    int listener_ = -1;
    std::string display_, socketPath_;
    int serverNumber_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    // The hold point: a connection, an opcode and which of its requests.
    int holdConnection_ = -1;
    std::uint8_t holdOpcode_ = 0;
    int holdNth_ = 0;
    bool held_ = false, released_ = false;
    std::uint8_t slowOpcode_ = 0;
    Duration slowDelay_ {};
    std::vector<std::unique_ptr<Connection>> connections_;
    // GLX's major opcode on the server, and what its visual lists become.
    std::string serverDisplay_;
    std::uint8_t glxOpcode_ = 0;
    std::function<VisualConfigs(const VisualConfigs&)> rewrite_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> glxVersion_;
    bool countingGlx_ = false;
    bool countingRoundTrips_ = false;
    std::jthread acceptor_;
};

} // namespace harness
