// A run of a demo program: how it is launched, its output, and what the
// probe journals of it.
#pragma once

#include "hold.hpp"
#include "pictures.hpp"
#include "processes.hpp"
#include "script.hpp"
#include "wait.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

struct Launch {
    std::optional<std::string> display = {}; // DISPLAY; unset when empty
    std::optional<Script> script = {}; // preloads the probe when given
    std::vector<std::string> preload = {}; // more probes, preloaded after it
    std::vector<std::string> args = {};
    std::vector<std::string> wrapper = {}; // runs the program under this, e.g. valgrind
    std::vector<int> closedDescriptors = {}; // standard descriptors closed at start
    std::vector<std::string> env = {}; // more of its environment, NAME=VALUE
    bool outToPipe = false; // standard output to a pipe (see Demo::readLine)
    // Standard output opened on this file with these open(2) flags instead,
    // e.g. /dev/full, or a descriptor open only for reading.
    std::optional<std::pair<std::string, int>> outOpened = {};
    bool keepGlDriverLoaded = false; // for valgrind; always so for sanitized programs
};

// One run of a demo program; killed when the test ends early.
class Demo {
public:
    Demo(const std::string& program, const Launch& launch);

    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    pid_t pid() const { return process_.pid(); }
    std::string out() const; // standard output so far
    std::string err() const; // standard error so far
    std::vector<std::string> errLines() const;
    size_t lineCount() const; // lines on standard output so far
    // Waits until standard output holds `count` lines; false on timeout.
    bool waitForLines(size_t count, Duration timeout = 10s) const;
    ExitStatus wait(Duration timeout = 20s) { return process_.wait(timeout); }
    bool running() { return process_.running(); }
    // The processor time it has used so far, in user and system mode
    // together (/proc's count, in clock ticks); zero once it has ended.
    Clock::duration cpuTime() const;

    // With outToPipe: the next line from the pipe, or nothing by the timeout.
    std::optional<std::string> readLine(Duration timeout = 10s);
    // With outToPipe: the reader goes away, as when `| head -1` has read enough.
    void closePipe();

    // From the probe: whether its window's constructor has returned (the
    // program has asked whether the window is open, which it does at once),
    // the frames presented and their times, saved frames,
    // and every position given to a shape with setPosition(x, y) (those
    // given after frame `afterFrame` was presented, if one is named).
    bool windowConstructed() const;
    int framesPresented() const;
    std::vector<Clock::duration> frameTimes() const;
    Image frame(int frame) const;
    std::vector<std::pair<float, float>> positions(std::optional<int> afterFrame = {}) const;
    // When the program was started, on the same clock as frameTimes().
    Clock::time_point started() const { return started_; }
    // The probe's journal entries of one kind ("frame", "xkey", ...), the
    // kind's word left out.
    std::vector<std::string> journal(const std::string& kind) const;

    // The program held once it has presented its next frame and the X
    // server has handled every request of it, until the Hold ends: the
    // window then shows that one frame, whole. (A frame reaches the server
    // in several requests where it cannot share memory with it, and a
    // client that reads the window between two of them sees parts of two
    // frames.) A program that presents no frame within the timeout is not
    // held.
    class Hold {
    public:
        Hold(const Demo& demo, Duration timeout);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        bool held() const { return held_; }
        int frame() const { return frame_; } // the frame it is held after

    private:
        hold::Words* words_;
        std::int32_t asked_ = 0;
        bool held_ = false;
        int frame_ = -1;
    };
    Hold holdAfterNextFrame(Duration timeout = 5s) const { return Hold(*this, timeout); }

private:
    TempDir dir_;
    hold::Words* hold_ = nullptr; // with the probe
    int pipe_ = -1;
    Clock::time_point started_;
    std::string pipeBuffer_;
    Child process_;
};

// The warning SFML prints at every start under Mesa's software renderer.
bool isKnownSfmlNoise(const std::string& line);

} // namespace harness
