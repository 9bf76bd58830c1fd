// The one fixture of the tests: a private X server and a desktop client on
// it, the row's program started there, and the checks of what it shows.
//
// A test's parameter is a Program, or a Program and a case of a table,
// std::tuple<Program, Case>, where Case is a struct with a `name` that ends
// the test's name and, where the default Xvfb will not do, the `server` to
// run on (std::nullopt: none, for a case that needs none or starts its own).
#pragma once

#include "demo.hpp"
#include "desktop.hpp"
#include "program.hpp"
#include "xserver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace harness {

template<class Param> const Program& programOf(const Param& row)
{
    if constexpr (std::is_same_v<Param, Program>)
        return row;
    else
        return std::get<0>(row);
}

template<class Param> std::optional<XServerOptions> serverFor(const Param& row)
{
    if constexpr (!std::is_same_v<Param, Program>) {
        if constexpr (requires { std::get<1>(row).server; })
            return std::get<1>(row).server;
    }
    return XServerOptions {};
}

// A row as a failing test prints it: the program and the case, by name.
template<class Case> void PrintTo(const std::tuple<Program, Case>& row, std::ostream* out)
{
    *out << std::get<0>(row).name << ", " << std::get<1>(row).name;
}

// Every program of `programs` with every case of `cases`, as parameters.
template<class Case>
auto everyOneOn(const std::vector<Program>& programs, const std::vector<Case>& cases)
{
    return ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(cases));
}

// A desktop as a case: "TarnelSquareOnOpenbox".
struct OnADesktop {
    std::string name;
    XServerOptions server;
};
inline std::vector<OnADesktop> desktops(std::initializer_list<ServerKind> kinds)
{
    std::vector<OnADesktop> cases;
    for (const ServerKind kind : kinds)
        cases.push_back({ .name = "On" + nameOf(kind), .server = { .kind = kind } });
    return cases;
}

// Where a failing case keeps the pictures it saw: a folder of the case's own,
// by its name, in the folder it runs in (the build's tests/ under ctest).
inline std::string failedPicturesFolder()
{
    static int count = 0; // a case may fail on several pictures
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside";
    std::ranges::replace(name, '/', '-');
    return std::filesystem::absolute("failed-pictures/" + name + "/" + std::to_string(++count));
}

// Whether a picture is as expected; if not, where it is not, and the
// pictures saved to look at.
inline ::testing::AssertionResult matches(const Image& picture, const Expectation& expected)
{
    const std::string wrong = mismatches(picture, expected);
    if (wrong.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << "saved:\n"
                                         << saveMismatch(picture, expected, failedPicturesFolder());
}

// What the program wrote on standard error, but for SFML's known noise.
inline std::vector<std::string> unexpectedErrLines(const Demo& demo)
{
    std::vector<std::string> lines;
    for (const auto& line : demo.errLines())
        if (!isKnownSfmlNoise(line))
            lines.push_back(line);
    return lines;
}

template<class Param> class DesktopTest : public ::testing::TestWithParam<Param> {
public:
    // A test's name for its row, for INSTANTIATE_TEST_SUITE_P: the program's
    // and its case's, "TarnelSquare", "TarnelSquareOnOpenbox".
    static std::string testName(const ::testing::TestParamInfo<Param>& info)
    {
        std::string name = programOf(info.param).testName;
        if constexpr (!std::is_same_v<Param, Program>)
            name += std::get<1>(info.param).name;
        return name;
    }

protected:
    static const Program& program() { return programOf(DesktopTest::GetParam()); }
    static const auto& testCase() { return std::get<1>(DesktopTest::GetParam()); }
    // What the program has written after `releases` of the key typed at it.
    static std::string outputAfter(int releases)
    {
        return program().outputAfter(static_cast<size_t>(releases));
    }
    // How many lines it has written by then.
    static size_t linesAfter(int releases)
    {
        return program().key && program().prints() ? static_cast<size_t>(releases) : 0;
    }
    // The key typed at the program (see keyToType), and scripted releases of it.
    static Key key() { return keyToType(program()); }
    static std::vector<Event> releases(size_t count) { return releasesOf(key().code(), count); }
    // Types the key once, as a user would: pressed, then released.
    void typeKey() { desktop().tap(key().keysym()); }

    // The row's server, and the desktop's connection to it, made when first
    // asked for: a test that never asks has no client of its own there.
    XServer& server()
    {
        if (!server_)
            throw std::logic_error("this case has no server of its own");
        return *server_;
    }
    Desktop& desktop()
    {
        if (!desktop_)
            desktop_.emplace(server());
        return *desktop_;
    }

    // The row's program on this server (unless the launch names another
    // display), with the probe preloaded, an empty script if none is given,
    // so that its frames are counted.
    Demo start(Launch launch = {})
    {
        if (!launch.display)
            launch.display = server().display();
        if (!launch.script)
            launch.script = Script();
        return Demo(program().path, launch);
    }

    // The program's window, once it shows its start picture; 0, a failure,
    // if no window of its title comes.
    XWindow shownWindow(const Demo& demo)
    {
        const XWindow window = desktop().findWindow(program().title);
        EXPECT_NE(window, 0u) << "no window titled \"" << program().title << "\"\n" << demo.err();
        if (window) {
            EXPECT_TRUE(showsAfter(demo, window, 0));
        }
        return window;
    }

    // Whether the window comes to show what the program shows after
    // `releases` of its key (for a cycle: one of its frames). Two frames
    // after the events the desktop sent, the program has handled them; but
    // a frame's pixels reach the X server only when the program next flushes
    // its requests, and the server may read another client first. So only
    // once it has presented five, and the window still shows a wrong
    // picture, is that what it will show: the case fails then, not at the
    // timeout. Each picture is read while the program is held after a frame
    // (Demo::holdAfterNextFrame), so that it is that one frame, whole: a
    // cycle's frames differ, and the parts of two are neither.
    ::testing::AssertionResult showsAfter(const Demo& demo, XWindow window, int releases)
    {
        const Shows& shows = program().shows;
        desktop().sync();
        const int from = demo.framesPresented();
        Image shown;
        bool held = true;
        eventually(
            [&] {
                const bool settled = demo.framesPresented() >= from + 5;
                const Demo::Hold hold = demo.holdAfterNextFrame();
                held = hold.held();
                shown = desktop().capture(window);
                return settled || shows.shownAfter(shown, releases);
            },
            10s);
        if (shows.shownAfter(shown, releases))
            return ::testing::AssertionSuccess();
        // A cycle's picture is shown beside the frame it is nearest to.
        const bool cycle = !shows.afterReleases;
        const int nearest = cycle ? shows.nearestPhaseOf(shown) : 0;
        auto failure = ::testing::AssertionFailure();
        if (cycle)
            failure << "not a frame of the cycle \"" << shows.name
                    << "\" of harness/shows.hpp; the nearest is frame " << nearest;
        else
            failure << "not the picture after " << releases << " releases of " << key().letter
                    << ", as \"" << shows.name << "\" of harness/shows.hpp has it";
        if (!held)
            failure << " (read while the program presented no frame)";
        failure << ":\n"
                << matches(shown, cycle ? shows.inFrame(nearest) : shows.afterReleases(releases))
                       .message();
        return failure;
    }

    // Whether the program has drained every event the desktop sent so far
    // and presented a frame after that: nothing more will come of them.
    // (A frame presented now may have drained before the events arrived;
    // the one after it drained after.)
    ::testing::AssertionResult roundTrip(const Demo& demo)
    {
        desktop().sync();
        const int presented = demo.framesPresented();
        if (eventually([&] { return demo.framesPresented() >= presented + 2; }, 10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the program presents no more frames\n"
                                             << demo.err();
    }

    // Whether, after the key is typed `releases` times, the program shows
    // the picture after them and, if its standard output is open, has
    // written exactly their lines.
    ::testing::AssertionResult answersKey(
        const Demo& demo, XWindow window, int releases, bool stdoutOpen = true)
    {
        for (int i = 0; i < releases; ++i)
            typeKey();
        if (auto shown = showsAfter(demo, window, releases); !shown)
            return shown;
        if (auto drained = roundTrip(demo); !drained)
            return drained;
        if (stdoutOpen && demo.out() != outputAfter(releases))
            return ::testing::AssertionFailure()
                << "after " << releases << " releases of " << key().letter << " it wrote \""
                << demo.out() << "\", not \"" << outputAfter(releases) << "\"";
        return ::testing::AssertionSuccess();
    }

private:
    // Made first: a case is limited from its start.
    CaseLimit limit_;
    std::optional<XServer> server_ = [] {
        std::optional<XServer> made;
        if (const auto options = serverFor(DesktopTest::GetParam()))
            made.emplace(*options);
        return made;
    }();
    std::optional<Desktop> desktop_;
};

} // namespace harness
