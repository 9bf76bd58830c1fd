// A run of a demo program: its environment, its output, the probe's journal.
#include "demo.hpp"
#include "internal.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#ifndef DEMO_PROBE_LIBRARY
#error "DEMO_PROBE_LIBRARY must name the probe's shared library"
#endif

namespace harness {

using internal::fail;
using internal::readFile;
using internal::splitLines;
using internal::stateOf;

Demo::Demo(const std::string& program, const Launch& launch)
{
    Spawn spawn;
    // This process's environment, but for what the launch sets itself.
    std::vector<std::string> set;
    if (launch.display)
        set.push_back("DISPLAY=" + *launch.display);
    set.insert(set.end(), launch.env.begin(), launch.env.end());
    spawn.env = environmentWith(set, { "DISPLAY", "LD_PRELOAD", "DEMO_PROBE_DIR" });
    std::string preload;
#ifdef DEMO_PROGRAMS_SANITIZED
    // The preloads come before the sanitizer's runtime; UBSan stops at once.
    spawn.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
    spawn.env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
    if (const char* known = DEMO_LEAK_SUPPRESSIONS; *known != '\0')
        spawn.env.push_back(
            std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + known + ".lsan");
    const bool keepLoaded = true;
#else
    const bool keepLoaded = launch.keepGlDriverLoaded;
#endif
    if (keepLoaded)
        preload = DEMO_GL_DRIVER;
    if (launch.script) {
        std::ofstream(dir_.path() + "/script") << launch.script->text();
        std::ofstream(hold::path(dir_.path()), std::ios::binary)
            .write(std::string(sizeof(hold::Words), '\0').data(), sizeof(hold::Words));
        hold_ = hold::map(dir_.path());
        preload += (preload.empty() ? "" : ":") + std::string(DEMO_PROBE_LIBRARY);
        for (const auto& more : launch.preload)
            preload += ":" + more;
        spawn.env.push_back("DEMO_PROBE_DIR=" + dir_.path());
    }
    if (!preload.empty())
        spawn.env.push_back("LD_PRELOAD=" + preload);
    spawn.argv = launch.wrapper;
    spawn.argv.push_back(program);
    spawn.argv.insert(spawn.argv.end(), launch.args.begin(), launch.args.end());
    spawn.outPath = dir_.path() + "/stdout";
    spawn.errPath = dir_.path() + "/stderr";
    spawn.closedDescriptors = launch.closedDescriptors;
    int fds[2] = { -1, -1 };
    if (launch.outToPipe) {
        if (pipe2(fds, O_CLOEXEC) != 0)
            fail("pipe");
        spawn.outFd = fds[1];
    }
    if (launch.outOpened) {
        fds[1] = open(launch.outOpened->first.c_str(), launch.outOpened->second | O_CLOEXEC);
        if (fds[1] < 0)
            fail("open " + launch.outOpened->first);
        spawn.outFd = fds[1];
    }
    started_ = Clock::now();
    process_ = Child(spawn);
    if (fds[1] >= 0)
        close(fds[1]);
    if (launch.outToPipe) {
        pipe_ = fds[0];
    }
}

Demo::~Demo()
{
    closePipe();
    if (hold_)
        munmap(hold_, sizeof(hold::Words));
}

Demo::Hold::Hold(const Demo& demo, Duration timeout)
    : words_(demo.hold_)
{
    if (!words_)
        return;
    asked_ = hold::load(words_->asked) + 1;
    hold::store(words_->asked, asked_);
    held_ = eventually([&] { return hold::load(words_->held) == asked_; }, timeout);
    if (held_)
        frame_ = hold::load(words_->frame);
}

Demo::Hold::~Hold()
{
    // Also a hold not answered in time: the probe holds for no ask that is done.
    if (words_)
        hold::store(words_->done, asked_);
}

// Bytes gather in pipeBuffer_ from call to call, and a line already there is returned without a
// wait, even after closePipe. A last line without its newline is not returned.
std::optional<std::string> Demo::readLine(Duration timeout)
{
    // Woken by the line itself, not by steps of a wait: the benchmark times
    // a line's arrival to a fraction of a millisecond.
    const auto deadline = Clock::now() + scaled(timeout);
    bool ended = pipe_ < 0;
    while (!ended && pipeBuffer_.find('\n') == std::string::npos) {
        // Rounded up, so that 0.4 ms left polls for 1 ms; rounded down it would be 0 and end the
        // wait early.
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd ready { .fd = pipe_, .events = POLLIN, .revents = 0 };
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno != EINTR)
            break;
        // A timeout or a signal's interruption goes round again, where the time left is worked out
        // anew.
        if (polled <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(pipe_, buffer, sizeof buffer);
        // End of file and a read error both end the wait. A program that exits makes poll return
        // too, and read then gives 0 once the pipe is empty.
        ended = n <= 0;
        if (n > 0)
            pipeBuffer_.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = pipeBuffer_.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = pipeBuffer_.substr(0, end);
    // The newline goes with the line and the rest stays: "a\nb\nc" gives "a", then "b", and "c"
    // waits for its newline.
    pipeBuffer_.erase(0, end + 1);
    return line;
}

void Demo::closePipe()
{
    if (pipe_ >= 0)
        close(pipe_);
    // Makes a second call harmless, such as the destructor's: the number may by then belong to
    // another descriptor.
    pipe_ = -1;
}

std::string Demo::out() const
{
    return readFile(dir_.path() + "/stdout");
}
std::string Demo::err() const
{
    return readFile(dir_.path() + "/stderr");
}
std::vector<std::string> Demo::errLines() const
{
    return splitLines(err());
}

size_t Demo::lineCount() const
{
    return splitLines(out()).size();
}

bool Demo::waitForLines(size_t count, Duration timeout) const
{
    return eventually([&] { return lineCount() >= count; }, timeout);
}

// The space is part of the match, so "frame" does not take in a longer kind that begins with it.
// "frame 12 3400" gives "12 3400".
std::vector<std::string> Demo::journal(const std::string& kind) const
{
    std::vector<std::string> entries;
    for (const auto& line : splitLines(readFile(dir_.path() + "/journal")))
        if (line.starts_with(kind + " "))
            entries.push_back(line.substr(kind.size() + 1));
    return entries;
}

Clock::duration Demo::cpuTime() const
{
    const auto state = stateOf("/proc/" + std::to_string(pid()) + "/stat");
    if (!state)
        return Clock::duration::zero();
    const auto ticks = static_cast<long long>(state->ticks);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(ticks * 1'000'000'000LL / sysconf(_SC_CLK_TCK)));
}

bool Demo::windowConstructed() const
{
    return !journal("constructed").empty();
}

int Demo::framesPresented() const
{
    return static_cast<int>(journal("frame").size());
}

// The frame's number is read only to get past it: "12 3400" gives a duration of 3400 ticks of
// Clock.
std::vector<Clock::duration> Demo::frameTimes() const
{
    std::vector<Clock::duration> times;
    for (const auto& entry : journal("frame")) {
        std::istringstream fields(entry);
        long frame = 0;
        long long ns = 0;
        fields >> frame >> ns;
        times.emplace_back(ns);
    }
    return times;
}

// Relies on the journal's order: a position belongs after the frame lines above it. With
// afterFrame 2 it is kept once three frame lines have gone by, those of frames 0, 1 and 2.
std::vector<std::pair<float, float>> Demo::positions(std::optional<int> afterFrame) const
{
    std::vector<std::pair<float, float>> positions;
    int presented = 0; // frames presented before the entry
    for (const auto& line : splitLines(readFile(dir_.path() + "/journal"))) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "frame")
            ++presented;
        float x = 0, y = 0;
        if (kind == "position" && fields >> x >> y && (!afterFrame || presented > *afterFrame))
            positions.emplace_back(x, y);
    }
    return positions;
}

// A picture that cannot be loaded comes back as 0 by 0, not as an error.
Image Demo::frame(int frame) const
{
    return Image::loadPpm(dir_.path() + "/frame-" + std::to_string(frame) + ".ppm")
        .value_or(Image { .width = 0, .height = 0, .pixels = {} });
}

bool isKnownSfmlNoise(const std::string& line)
{
    return line == "Setting vertical sync not supported";
}

} // namespace harness
