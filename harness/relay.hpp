// An X protocol relay between a program and a private X server: a display of
// its own on loopback that carries each connection through to the server,
// reads the client's requests as they pass (counted by major opcode, per
// connection) and can hold a connection at a chosen request, so that a test
// acts between two of the program's requests at a moment it picks.
#pragma once

#include "wait.hpp"
#include "xserver.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// Major opcodes of the core protocol that tests count.
namespace opcode {
    constexpr std::uint8_t kGetProperty = 20, kGrabServer = 36, kUngrabServer = 37,
                           kGetInputFocus = 43;
}

class Relay {
public:
    // A TCP display on loopback, 127.0.0.1:N, that forwards to `server`'s
    // socket. A client that connects through it can pass no descriptors
    // (MIT-SHM's, DRI3's), as over any TCP display.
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

    // The connections made so far, and whether the client has closed one.
    int connections() const;
    bool closed(int connection) const;
    // The requests the client sent on a connection, by major opcode (those
    // still held back not counted).
    std::map<std::uint8_t, int> requests(int connection) const;

private:
    struct Connection;
    void acceptAll(const std::stop_token& stop);
    void clientToServer(Connection& c);
    void serverToClient(Connection& c);

    int listener_ = -1;
    std::string display_, socketPath_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    // The hold point: a connection, an opcode and which of its requests.
    int holdConnection_ = -1;
    std::uint8_t holdOpcode_ = 0;
    int holdNth_ = 0;
    bool held_ = false, released_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::jthread acceptor_;
};

} // namespace harness
