// Figure 7: start-up over a slow link, as `ssh -X` to a far host (bench/README.md).
#include "figure.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

    using namespace harness;

    constexpr auto kDelay = 25ms; // each way: a round trip takes 50 ms

    // A TCP display on loopback that forwards to an X server's socket and
    // holds back everything it carries, each way, by kDelay. What is sent
    // together still arrives together: only the time a reply takes grows.
    class SlowLink {
    public:
        // Throws if the port can't be had. The thread starts last, because it reads `listener_`
        // and `socketPath_`.
        explicit SlowLink(const std::string& xDisplay)
        {
            listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            // The port was left at 0, so the kernel picks a free one at bind(), and getsockname()
            // writes it back into `address`. Port 40123, for instance, becomes display 34123.
            if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0
                || listen(listener_, 8) != 0
                || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                throw std::runtime_error("no loopback port for the slow link");
            // X's display n listens on TCP port 6000 + n.
            display_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
            // Takes the display number out of ":12.0": the dot is at 3, so two characters from
            // index 1 give "12". Without a dot the count is huge and substr() stops at the end.
            // The display must begin with its colon.
            socketPath_ = "/tmp/.X11-unix/X" + xDisplay.substr(1, xDisplay.find('.') - 1);
            acceptor_ = std::jthread([this](const std::stop_token& stop) { acceptAll(stop); });
        }
        // The order matters: first the acceptor ends, so that no socket or pump is added any more;
        // then the shutdowns wake the pumps blocked in read(); then the pumps are joined; and only
        // then are the descriptors closed, so that no thread uses a number that has been closed or
        // given out again.
        ~SlowLink()
        {
            acceptor_.request_stop();
            acceptor_.join();
            const std::lock_guard lock(mutex_);
            for (const int fd : sockets_)
                shutdown(fd, SHUT_RDWR);
            pumps_.clear(); // joins them
            for (const int fd : sockets_)
                close(fd);
            close(listener_);
        }
        // The acceptor thread holds `this`, and the destructor closes the descriptors, so a copy
        // would close them twice.
        SlowLink(const SlowLink&) = delete;
        SlowLink& operator=(const SlowLink&) = delete;

        const std::string& display() const { return display_; }
        // When each connection through it opened, in order.
        std::vector<Clock::time_point> opened() const
        {
            const std::lock_guard lock(mutex_);
            return opened_;
        }

    private:
        void acceptAll(const std::stop_token& stop)
        {
            while (!stop.stop_requested()) {
                pollfd ready { .fd = listener_, .events = POLLIN, .revents = 0 };
                if (poll(&ready, 1, 50) <= 0)
                    continue;
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // The server's abstract socket first, as X clients connect:
                // its socket file in a /tmp shared with another network
                // namespace may be another server's.
                int server = -1;
                for (const std::string& name :
                    { std::string(1, '\0') + socketPath_, socketPath_ }) {
                    server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un address {};
                    address.sun_family = AF_UNIX;
                    name.copy(address.sun_path, sizeof address.sun_path - 1);
                    const auto length
                        = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
                    if (server < 0
                        || connect(server, reinterpret_cast<sockaddr*>(&address), length) == 0)
                        break;
                    close(server);
                    server = -1;
                }
                if (client < 0 || server < 0) {
                    close(client);
                    close(server);
                    continue;
                }
                // What is due goes at once, as X clients send on TCP: not
                // kept back by Nagle's algorithm until the client acknowledges
                // what went before, which it may delay by up to 40 ms.
                const int noDelay = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
                const std::lock_guard lock(mutex_);
                opened_.push_back(Clock::now());
                sockets_.insert(sockets_.end(), { client, server });
                pumps_.emplace_back([client, server] { pump(client, server); });
                pumps_.emplace_back([client, server] { pump(server, client); });
            }
        }

        // Carries one way until `from` ends: a reader stamps each chunk with
        // the time it is due, a writer sends it then.
        static void pump(int from, int to)
        {
            struct Chunk {
                Clock::time_point due;
                std::string bytes; // empty: the end
            };
            // The queue, mutex and condition are declared before the writer, which uses them by
            // reference: its destructor joins it before they are destroyed. A single writer taking
            // from the front keeps the bytes in order.
            std::deque<Chunk> queue;
            std::mutex mutex;
            std::condition_variable arrived;
            std::jthread writer([&] {
                for (;;) {
                    std::unique_lock lock(mutex);
                    arrived.wait(lock, [&] { return !queue.empty(); });
                    // The chunk is taken out and the lock dropped before the sleep, so the reader
                    // can stamp later chunks meanwhile. Were the lock held, a chunk read 1 ms
                    // after another would be stamped only after the first had gone, and the delays
                    // would add up.
                    Chunk chunk = std::move(queue.front());
                    queue.pop_front();
                    lock.unlock();
                    if (chunk.bytes.empty()) {
                        // Closes only the sending half, so the other direction can still finish.
                        // The end comes after all chunks queued before it, but doesn't wait for a
                        // due time of its own.
                        shutdown(to, SHUT_WR);
                        return;
                    }
                    std::this_thread::sleep_until(chunk.due);
                    // send() may take only part of a chunk. If it fails, the rest of the chunk is
                    // dropped and the writer goes on to the next, until it meets the end;
                    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that
                    // would kill the benchmark.
                    for (size_t sent = 0; sent < chunk.bytes.size();) {
                        const ssize_t n = send(
                            to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                        if (n <= 0)
                            break;
                        sent += static_cast<size_t>(n);
                    }
                }
            });
            char buffer[65536];
            for (;;) {
                const ssize_t n = read(from, buffer, sizeof buffer);
                const std::lock_guard lock(mutex);
                // End of stream and a read error both become the empty chunk; a successful read
                // has at least one byte, so it can't be taken for the end.
                queue.push_back({ Clock::now() + kDelay,
                    n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string() });
                arrived.notify_one();
                if (n <= 0)
                    return;
            }
        }

        int listener_ = -1;
        std::string display_, socketPath_;
        mutable std::mutex mutex_;
        std::vector<Clock::time_point> opened_;
        // Both ends of each connection, kept open until the destructor even if the connection ends
        // earlier.
        std::vector<int> sockets_;
        std::vector<std::jthread> pumps_;
        std::jthread acceptor_;
    };

    struct OverTheLink {
        std::vector<double> firstFrameMs, runMs;
        std::vector<double> untilSfmlMs; // the program's first connection to SFML's
    };

    // A start, two frames and a close request, over the slow link, on a
    // display with a window manager's record on its root, as a desktop has.
    void measureOverTheLink(const Subject& subject, const Cores& cores, OverTheLink& into)
    {
        PinnedRun run(subject, cores);
        Desktop desktop(run.server);
        desktop.setWindowManagerCheck(Desktop::CheckWindow::Live);
        const SlowLink link(run.server.display());
        run.launch.display = link.display();
        run.launch.script = Script().at(2, { closed() });
        Demo demo(subject.path, run.launch);
        const ExitStatus status = demo.wait(60s);
        const auto ended = Clock::now();
        if (!status.success() || demo.frameTimes().empty()) {
            std::cerr << subject.name << ": no run over the slow link: " << status << "\n"
                      << demo.err();
            return;
        }
        into.firstFrameMs.push_back(
            ms(demo.frameTimes().front() - demo.started().time_since_epoch()));
        into.runMs.push_back(ms(ended - demo.started()));
        // A program's own connection is its first, SFML's the next; the bare
        // loop opens SFML's alone.
        if (const auto opened = link.opened(); opened.size() >= 2)
            into.untilSfmlMs.push_back(ms(opened[1] - opened[0]));
    }

    class Figure7 final : public Figure {
    public:
        int figureNumber() const override { return 7; }
        std::string name() const override { return "slow-link"; }

        void measure(const Conditions& conditions) override
        {
            std::cerr << "7. start-up over a slow link...\n";
            // Program and baseline take turns within a round, so a slow drift of the machine falls
            // on both.
            for (int round = 0; round < conditions.rounds; ++round)
                for (const auto& [program, baseline, listed] : pairs())
                    for (const Subject& s : { program, baseline })
                        measureOverTheLink(s, conditions.cores, runs_[s.name]);
        }

        void report(Table& table) const override
        {
            for (const auto& [program, baseline, listed] : pairs()) {
                const OverTheLink& a = of(runs_, program);
                const OverTheLink& b = of(runs_, baseline);
                table.add(compared("7. over a 50 ms link: exec → first frame, ms", program,
                    baseline, a.firstFrameMs, b.firstFrameMs, 0, 2));
                // What the program's checks cost before SFML starts: the
                // connection's set-up and their round trips, 50 ms each.
                table.add({ .figure = "7. over a 50 ms link: own connection → SFML's, ms",
                    .program = program.name,
                    .value = spread(a.untilSfmlMs, 0),
                    .baseline = baseline.name,
                    .baselineValue = "(SFML's alone)" });
                table.add(compared("7. over a 50 ms link: start, 2 frames, close, ms", program,
                    baseline, a.runMs, b.runMs, 0, 2));
            }
        }

    private:
        std::map<std::string, OverTheLink> runs_;
    };

    const Registered<Figure7> registered;

} // namespace

} // namespace bench
