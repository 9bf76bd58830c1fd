// The relay: one thread accepts, two a connection carry its bytes, one each
// way, reading the X protocol's framing as they go.
#include "relay.hpp"
#include "internal.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace harness {

namespace {

    // A CARD16 or CARD32 of the stream, in the byte order its client chose.
    std::uint32_t card(const std::string& bytes, size_t at, size_t size, bool bigEndian)
    {
        // Shifts the bytes in from the most significant one: the bytes 01 02 give 0x0102 = 258 in
        // big-endian order and, read from the last back, 0x0201 = 513 in little-endian. The caller
        // has checked that `size` bytes are there.
        std::uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            // Without the cast a byte from 0x80 up could be sign-extended where char is signed,
            // and spoil the higher bits.
            const auto byte = static_cast<std::uint8_t>(bytes[at + (bigEndian ? i : size - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    }

    // The same, written into the stream.
    void putCard(std::string& bytes, size_t at, size_t size, bool bigEndian, std::uint32_t value)
    {
        for (size_t i = 0; i < size; ++i)
            bytes[at + (bigEndian ? size - 1 - i : i)]
                = static_cast<char>((value >> (8 * i)) & 0xff);
    }

    using glxOpcode::kGetVisualConfigs;
    using glxOpcode::kQueryVersion;

    // Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8, 8 stays 8.
    size_t padded(size_t size)
    {
        return (size + 3) & ~size_t(3);
    }

    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
    // gone into a false here, where SIGPIPE would end the whole test process. A size of 0 succeeds
    // without a call, which both directions rely on when a read completed no message.
    bool sendAll(int fd, const char* bytes, size_t size)
    {
        for (size_t sent = 0; sent < size;) {
            const ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads what has come into `buffer`; false at the end of the stream. The
    // programs pass no descriptors on Xvfb, which has no DRI3 (Mesa's
    // software GLX attaches System V shared memory by its id), so the relay
    // carries none: where some come (the kernel then closes them), it says
    // so and ends the stream.
    bool readSome(int fd, std::string& buffer, const char* from)
    {
        char chunk[65536];
        iovec io { .iov_base = chunk, .iov_len = sizeof chunk };
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n <= 0)
            return false;
        if ((message.msg_flags & MSG_CTRUNC) != 0) {
            std::fprintf(stderr,
                "relay: the %s passed descriptors, which the relay does not carry; its "
                "connection is closed\n",
                from);
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    // The name of display n's abstract socket, as X clients try it first.
    std::string abstractName(int n)
    {
        return std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(n);
    }

    void nameAddress(sockaddr_un& address, socklen_t& length, const std::string& name)
    {
        address = {};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    }

    // The core request that asks for a window.
    constexpr std::uint8_t kCreateWindow = 1;

    // Whether a thread (its folder in /proc) is asleep in a call that waits
    // for a descriptor, as XCB and Xlib wait for a reply; where the kernel
    // does not say which call, asleep.
    bool waitsForInput(const std::string& task)
    {
        if (const auto state = internal::stateOf(task + "stat"); !state || state->state != 'S')
            return false;
        std::ifstream call(task + "syscall");
        if (!call)
            return true;
        long number = -1; // "running" reads as none
        call >> number;
        const std::initializer_list<long> waiting = {
#ifdef SYS_poll
            SYS_poll,
#endif
#ifdef SYS_select
            SYS_select,
#endif
#ifdef SYS_epoll_wait
            SYS_epoll_wait,
#endif
            SYS_ppoll,
            SYS_pselect6,
            SYS_epoll_pwait,
            SYS_read,
            SYS_readv,
            SYS_recvmsg,
            SYS_recvfrom,
        };
        return std::ranges::find(waiting, number) != waiting.end();
    }

} // namespace

struct Relay::Connection {
    int index = 0;
    int client = -1, server = -1;
    // Set by the client's side once its set-up has passed (under mutex_).
    bool bigEndian = false;
    bool clientClosed = false;
    std::map<std::uint8_t, int> requests;
    std::map<std::uint8_t, int> glxRequests; // by minor opcode, where counted
    int seenOfHoldOpcode = 0;
    bool awaitingHoldReply = false;
    std::uint16_t holdSequence = 0;
    // The GLX requests whose replies are rewritten: by sequence number, the
    // request's minor opcode.
    std::map<std::uint16_t, std::uint8_t> toRewrite;
    bool madeAWindow = false;
    // Where round trips are counted: the client's process, whether they are
    // counted still, whether the client's side is reading what it sent,
    // whether it has sent a request since it was last seen waiting, what the
    // server sent meanwhile, held back, and the count.
    pid_t pid = 0;
    bool counting = false, reading = false, sentSinceWait = false;
    std::string heldBack;
    int roundTrips = 0;
    std::mutex writing; // to the client: one side at a time, in order
    std::jthread up, down; // client to server, server to client
    std::jthread watcher; // of the client's waits, where round trips are counted
};

Relay::Relay(const XServer& server)
{
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        internal::fail("socket for the relay");
    // A number that another server holds, here or in another root that
    // shares this network namespace, is in use; taking one makes it ours.
    int number = 1000;
    for (;; ++number) {
        sockaddr_un address {};
        socklen_t length = 0;
        nameAddress(address, length, abstractName(number));
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0)
            break;
        if (errno != EADDRINUSE || number == 9999)
            internal::fail("no display number for the relay");
    }
    if (listen(listener_, 8) != 0)
        internal::fail("listen for the relay");
    // The screen stays the server's.
    const std::string& shown = server.display();
    const size_t dot = shown.find('.');
    serverDisplay_ = shown;
    display_ = ":" + std::to_string(number) + (dot == std::string::npos ? "" : shown.substr(dot));
    serverNumber_ = std::stoi(shown.substr(1, dot == std::string::npos ? dot : dot - 1));
    socketPath_ = "/tmp/.X11-unix/X" + std::to_string(serverNumber_);
    acceptor_ = std::jthread([this](const std::stop_token& stop) { acceptAll(stop); });
}

Relay::~Relay()
{
    acceptor_.request_stop();
    acceptor_.join();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& c : connections_) {
            shutdown(c->client, SHUT_RDWR);
            shutdown(c->server, SHUT_RDWR);
        }
    }
    changed_.notify_all();
    for (const auto& c : connections_) {
        c->up.join();
        c->down.join();
        if (c->watcher.joinable()) {
            c->watcher.request_stop();
            c->watcher.join();
        }
        close(c->client);
        close(c->server);
    }
    close(listener_);
}

// Until this is called holdConnection_ is -1, which no index matches. Nothing sets held_ or
// released_ back, so a Relay serves for one hold.
void Relay::holdAfterReply(int connection, std::uint8_t major, int nth)
{
    const std::lock_guard lock(mutex_);
    holdConnection_ = connection;
    holdOpcode_ = major;
    holdNth_ = nth;
}

// Returns true at once if the hold has already been reached, and still does after go().
bool Relay::waitUntilHeld(Duration timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, scaled(timeout), [&] { return held_; });
}

void Relay::go()
{
    {
        // Set under the mutex, so that a thread between checking its condition and going to sleep
        // can't miss the notification.
        const std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void Relay::slowDown(std::uint8_t major, Duration delay)
{
    const std::lock_guard lock(mutex_);
    slowOpcode_ = major;
    slowDelay_ = delay;
}

int Relay::connections() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

// A connection that has not been made yet counts as not closed.
bool Relay::closed(int connection) const
{
    const std::lock_guard lock(mutex_);
    return connection < static_cast<int>(connections_.size())
        && connections_[static_cast<size_t>(connection)]->clientClosed;
}

std::map<std::uint8_t, int> Relay::requests(int connection) const
{
    const std::lock_guard lock(mutex_);
    if (connection >= static_cast<int>(connections_.size()))
        return {};
    return connections_[static_cast<size_t>(connection)]->requests;
}

void Relay::acceptAll(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        pollfd ready { .fd = listener_, .events = POLLIN, .revents = 0 };
        if (poll(&ready, 1, 50) <= 0)
            continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // The server's abstract socket first, as X clients connect: its
        // socket file in a /tmp shared with another network namespace may
        // be another server's.
        int server = -1;
        for (const std::string& name : { abstractName(serverNumber_), socketPath_ }) {
            server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            socklen_t length = 0;
            nameAddress(address, length, name);
            if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), length) == 0)
                break;
            close(server);
            server = -1;
        }
        if (client < 0 || server < 0) {
            close(client);
            close(server);
            continue;
        }
        std::vector<Connection*> before; // whose counts end as this one opens
        {
            const std::lock_guard lock(mutex_);
            auto c = std::make_unique<Connection>();
            c->index = static_cast<int>(connections_.size());
            c->client = client;
            c->server = server;
            ucred peer {};
            socklen_t size = sizeof peer;
            if (countingRoundTrips_
                && getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
                c->pid = peer.pid;
                c->counting = true;
            }
            for (const auto& earlier : connections_)
                if (earlier->counting)
                    before.push_back(earlier.get());
            Connection& made = *c;
            connections_.push_back(std::move(c));
            made.up = std::jthread([this, &made] { clientToServer(made); });
            made.down = std::jthread([this, &made] { serverToClient(made); });
            if (made.counting)
                made.watcher = std::jthread(
                    [this, &made](const std::stop_token& ended) { watchWaits(made, ended); });
        }
        for (Connection* earlier : before)
            stopCounting(*earlier);
    }
}

// The client's stream: its set-up (the byte order, the protocol's version,
// the authorisation's name and data, each padded to 4 bytes), then requests,
// each of its length in 4-byte units, or, where that is 0, of the 32-bit
// length that follows (BIG-REQUESTS).
void Relay::clientToServer(Connection& c)
{
    std::string buffer;
    bool setUp = false, bigEndian = false, framed = true;
    std::uint16_t sequence = 0;
    for (;;) {
        // What is read is counted before a wait is (watchWaits).
        pollfd ready { .fd = c.client, .events = POLLIN, .revents = 0 };
        poll(&ready, 1, -1);
        {
            const std::lock_guard lock(mutex_);
            c.reading = true;
        }
        if (!readSome(c.client, buffer, "client"))
            break;
        bool windowAsked = false;
        size_t parsed = 0, sent = 0;
        while (framed) {
            const size_t left = buffer.size() - parsed;
            size_t size = 0;
            if (!setUp) {
                if (left < 12)
                    break;
                bigEndian = buffer[parsed] == 'B';
                size = 12 + padded(card(buffer, parsed + 6, 2, bigEndian))
                    + padded(card(buffer, parsed + 8, 2, bigEndian));
            } else {
                if (left < 4)
                    break;
                size = 4 * size_t(card(buffer, parsed + 2, 2, bigEndian));
                if (size == 0) {
                    if (left < 8)
                        break;
                    size = 4 * size_t(card(buffer, parsed + 4, 4, bigEndian));
                }
                if (size < 4) {
                    framed = false; // not X any more: carried on unread
                    break;
                }
            }
            if (left < size)
                break;
            bool hold = false;
            Duration slow {};
            {
                const std::lock_guard lock(mutex_);
                if (!setUp) {
                    c.bigEndian = bigEndian;
                } else {
                    const auto major = static_cast<std::uint8_t>(buffer[parsed]);
                    if (major == slowOpcode_)
                        slow = slowDelay_;
                    ++sequence;
                    ++c.requests[major];
                    c.sentSinceWait = true;
                    if (major == kCreateWindow && !c.madeAWindow) {
                        c.madeAWindow = true;
                        windowAsked = c.counting;
                    }
                    const auto minor = static_cast<std::uint8_t>(buffer[parsed + 1]);
                    if (countingGlx_ && major == glxOpcode_)
                        ++c.glxRequests[minor];
                    if (major == glxOpcode_
                        && ((rewrite_ && minor == kGetVisualConfigs)
                            || (glxVersion_ && minor == kQueryVersion)))
                        c.toRewrite[sequence] = minor;
                    if (c.index == holdConnection_ && major == holdOpcode_
                        && ++c.seenOfHoldOpcode == holdNth_) {
                        hold = true;
                        c.awaitingHoldReply = true;
                        c.holdSequence = sequence;
                    }
                }
            }
            if (slow > Duration::zero()) {
                // What came before the request goes on first.
                if (!sendAll(c.server, buffer.data() + sent, parsed - sent))
                    return;
                sent = parsed;
                std::this_thread::sleep_for(slow);
            }
            setUp = true;
            parsed += size;
            if (hold) {
                if (!sendAll(c.server, buffer.data() + sent, parsed - sent))
                    return;
                sent = parsed;
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return released_ || stopping_; });
            }
        }
        if (!framed)
            parsed = buffer.size();
        {
            const std::lock_guard lock(mutex_);
            c.reading = false;
        }
        if (windowAsked)
            stopCounting(c);
        if (!sendAll(c.server, buffer.data() + sent, parsed - sent))
            break;
        buffer.erase(0, parsed);
    }
    {
        const std::lock_guard lock(mutex_);
        c.clientClosed = true;
    }
    shutdown(c.server, SHUT_WR);
}

// The server's stream: the set-up's answer (8 bytes, then its length in
// 4-byte units), then events and errors of 32 bytes, and replies and
// generic events of 32 bytes and their length in 4-byte units; an error
// or reply carries the low 16 bits of its request's number.
void Relay::serverToClient(Connection& c)
{
    std::string buffer;
    bool setUp = false;
    while (readSome(c.server, buffer, "server")) {
        bool bigEndian = false, awaiting = false;
        std::uint16_t holdSequence = 0;
        std::map<std::uint16_t, std::uint8_t> toRewrite;
        {
            const std::lock_guard lock(mutex_);
            bigEndian = c.bigEndian;
            awaiting = c.awaitingHoldReply;
            holdSequence = c.holdSequence;
            toRewrite = c.toRewrite;
        }
        size_t parsed = 0;
        bool answered = false;
        // What goes on to the client: the messages as they came, but for
        // the GLX replies rewritten.
        std::string out;
        for (;;) {
            const size_t left = buffer.size() - parsed;
            size_t size = 0;
            if (!setUp) {
                if (left < 8)
                    break;
                size = 8 + 4 * size_t(card(buffer, parsed + 6, 2, bigEndian));
            } else {
                if (left < 32)
                    break;
                const auto type = static_cast<std::uint8_t>(buffer[parsed]);
                size = 32;
                if (type == 1 || type == 35)
                    size += 4 * size_t(card(buffer, parsed + 4, 4, bigEndian));
                if (left >= size && awaiting && (type == 0 || type == 1)
                    && card(buffer, parsed + 2, 2, bigEndian) == holdSequence)
                    answered = true;
            }
            if (left < size)
                break;
            const auto sequence
                = static_cast<std::uint16_t>(card(buffer, parsed + 2, 2, bigEndian));
            if (setUp && buffer[parsed] == 1 && toRewrite.contains(sequence)) {
                out += rewritten(buffer.substr(parsed, size), toRewrite[sequence], bigEndian);
                const std::lock_guard lock(mutex_);
                c.toRewrite.erase(sequence);
            } else {
                out.append(buffer, parsed, size);
            }
            setUp = true;
            parsed += size;
        }
        if (!toClient(c, out))
            break;
        buffer.erase(0, parsed);
        if (answered) {
            {
                const std::lock_guard lock(mutex_);
                c.awaitingHoldReply = false;
                held_ = true;
            }
            changed_.notify_all();
        }
    }
    shutdown(c.client, SHUT_WR);
}

void Relay::rewriteVisualConfigs(std::function<VisualConfigs(const VisualConfigs&)> rewrite)
{
    const std::uint8_t opcode = serversGlxOpcode();
    const std::lock_guard lock(mutex_);
    glxOpcode_ = opcode;
    rewrite_ = std::move(rewrite);
}

void Relay::answerGlxVersion(std::uint32_t major, std::uint32_t minor)
{
    const std::uint8_t opcode = serversGlxOpcode();
    const std::lock_guard lock(mutex_);
    glxOpcode_ = opcode;
    glxVersion_ = { major, minor };
}

void Relay::countGlxRequests()
{
    const std::uint8_t opcode = serversGlxOpcode();
    const std::lock_guard lock(mutex_);
    glxOpcode_ = opcode;
    countingGlx_ = true;
}

std::map<std::uint8_t, int> Relay::glxRequests(int connection) const
{
    const std::lock_guard lock(mutex_);
    if (connection >= static_cast<int>(connections_.size()))
        return {};
    return connections_[static_cast<size_t>(connection)]->glxRequests;
}

void Relay::countRoundTrips()
{
    const std::lock_guard lock(mutex_);
    countingRoundTrips_ = true;
}

int Relay::roundTrips(int connection) const
{
    const std::lock_guard lock(mutex_);
    if (connection >= static_cast<int>(connections_.size()))
        return 0;
    return connections_[static_cast<size_t>(connection)]->roundTrips;
}

bool Relay::madeAWindow(int connection) const
{
    const std::lock_guard lock(mutex_);
    return connection < static_cast<int>(connections_.size())
        && connections_[static_cast<size_t>(connection)]->madeAWindow;
}

// What the server sends goes on to the client, or, while the client has
// requests out that it has not been seen waiting for, is held back.
bool Relay::toClient(Connection& c, const std::string& bytes)
{
    const std::lock_guard writing(c.writing);
    {
        const std::lock_guard lock(mutex_);
        if (c.counting && c.sentSinceWait) {
            c.heldBack += bytes;
            return true;
        }
    }
    return sendAll(c.client, bytes.data(), bytes.size());
}

// Each time the client, with requests out, is asleep waiting and everything
// it sent has been read, it waits for the server: one round trip, and what
// was held back goes on. Nothing it waits for reaches it before, so no wait
// goes unseen, and a client that has not sent anything since it last waited
// waits for what was already on its way.
void Relay::watchWaits(Connection& c, const std::stop_token& stop)
{
    const std::string task
        = "/proc/" + std::to_string(c.pid) + "/task/" + std::to_string(c.pid) + "/";
    while (!stop.stop_requested()) {
        bool out = false;
        {
            const std::lock_guard lock(mutex_);
            if (!c.counting || c.clientClosed || stopping_)
                return;
            out = c.sentSinceWait;
        }
        int unread = 0;
        if (out && waitsForInput(task) && ioctl(c.client, FIONREAD, &unread) == 0 && unread == 0) {
            const std::lock_guard writing(c.writing);
            std::string held;
            {
                const std::lock_guard lock(mutex_);
                if (c.counting && c.sentSinceWait && !c.reading) {
                    ++c.roundTrips;
                    c.sentSinceWait = false;
                    held.swap(c.heldBack);
                }
            }
            if (!held.empty() && !sendAll(c.client, held.data(), held.size()))
                return;
        }
        std::this_thread::sleep_for(100us);
    }
}

// The count ends; what was held back goes on, and all after it.
void Relay::stopCounting(Connection& c)
{
    const std::lock_guard writing(c.writing);
    std::string held;
    {
        const std::lock_guard lock(mutex_);
        c.counting = false;
        held.swap(c.heldBack);
    }
    if (!held.empty())
        sendAll(c.client, held.data(), held.size());
}

std::uint8_t Relay::serversGlxOpcode() const
{
    // The server numbers its extensions alike for every client.
    Display* const display = XOpenDisplay(serverDisplay_.c_str());
    int major = 0, event = 0, error = 0;
    const bool hasGlx = display && XQueryExtension(display, "GLX", &major, &event, &error);
    if (display)
        XCloseDisplay(display);
    if (!hasGlx)
        throw std::runtime_error("no GLX on " + serverDisplay_ + " to answer for");
    return static_cast<std::uint8_t>(major);
}

// QueryVersion's reply: 1, an unused byte, the sequence number (CARD16), its
// length after 32 bytes (0), the server's major and minor version (CARD32).
// GetVisualConfigs' reply: 1, an unused byte, the sequence number (CARD16),
// the reply's length after 32 bytes in 4-byte units, the number of visuals
// and of properties a visual (CARD32 each), 16 unused bytes, then each
// visual's properties (CARD32).
std::string Relay::rewritten(const std::string& reply, std::uint8_t minor, bool bigEndian) const
{
    if (minor == kQueryVersion) {
        std::string answer = reply;
        putCard(answer, 8, 4, bigEndian, glxVersion_->first);
        putCard(answer, 12, 4, bigEndian, glxVersion_->second);
        return answer;
    }
    VisualConfigs configs;
    const std::uint32_t count = card(reply, 8, 4, bigEndian);
    configs.properties = card(reply, 12, 4, bigEndian);
    if (reply.size() < 32 + size_t(4) * count * configs.properties)
        return reply;
    for (std::uint32_t v = 0; v < count; ++v) {
        std::vector<std::uint32_t>& visual = configs.visuals.emplace_back();
        for (std::uint32_t p = 0; p < configs.properties; ++p)
            visual.push_back(
                card(reply, 32 + 4 * (size_t(v) * configs.properties + p), 4, bigEndian));
    }
    const VisualConfigs made = rewrite_(configs);
    std::string answer = reply.substr(0, 32);
    putCard(
        answer, 4, 4, bigEndian, static_cast<std::uint32_t>(made.visuals.size()) * made.properties);
    putCard(answer, 8, 4, bigEndian, static_cast<std::uint32_t>(made.visuals.size()));
    putCard(answer, 12, 4, bigEndian, made.properties);
    for (const std::vector<std::uint32_t>& visual : made.visuals)
        for (std::uint32_t p = 0; p < made.properties; ++p) {
            answer.append(4, '\0');
            putCard(answer, answer.size() - 4, 4, bigEndian, p < visual.size() ? visual[p] : 0);
        }
    return answer;
}

} // namespace harness
