// Every program on the desktops users have: under a reparenting window
// manager (openbox), which gives the focus, frames the window and passes on
// the user's close, resize and maximise, and may keep another window above
// it; and under Xwayland on a Wayland compositor (weston), where keys go to
// the window under the pointer.
#include "desktop_test.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

using namespace harness;

namespace {

class OnEveryDesktop : public DesktopTest<std::tuple<Program, OnADesktop>> { };

TEST_P(OnEveryDesktop, ShowsItsWindowAnswersWAndClosesWithStatus0)
{
    Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(desktop().size(window), std::make_pair(kWindowSize, kWindowSize));
    EXPECT_TRUE(answersKey(demo, window, 3));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(3));
    EXPECT_EQ(unexpectedErrLines(demo), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(, OnEveryDesktop,
    everyOneOn(programs(), desktops({ ServerKind::Openbox, ServerKind::Xwayland })),
    OnEveryDesktop::testName);

// ---- under a window manager ------------------------------------------------

class UnderAWindowManager : public DesktopTest<std::tuple<Program, OnADesktop>> { };

TEST_P(UnderAWindowManager, TheNewWindowIsFramedAndHasTheFocusWithoutAClick)
{
    Demo demo = start();
    const XWindow window = desktop().findWindow(program().title);
    ASSERT_NE(window, 0u) << demo.err();
    EXPECT_TRUE(desktop().framed(window));
    eventually([&] { return desktop().activeWindow() == window; });
    EXPECT_EQ(desktop().activeWindow(), window);
    EXPECT_TRUE(answersKey(demo, window, 1));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
}

TEST_P(UnderAWindowManager, AResizeAndAMaximiseTakeEffectAndItGoesOn)
{
    // A window whose hints fix its size, or forbid resizing and maximising,
    // would keep 500 x 500 here.
    Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);

    desktop().resize(window, 640, 480);
    eventually([&] { return desktop().size(window) == std::make_pair(640, 480); });
    EXPECT_EQ(desktop().size(window), std::make_pair(640, 480));
    desktop().maximize(window);
    eventually([&] { return desktop().size(window).first > 640; });
    const auto [width, height] = desktop().size(window);
    EXPECT_GT(width, 1000) << "not maximised: " << width << " x " << height;
    EXPECT_GT(height, 700) << "not maximised: " << width << " x " << height;

    // It still answers W and closes at the new size.
    for (int i = 0; i < 2; ++i)
        typeKey();
    ASSERT_TRUE(demo.waitForLines(linesAfter(2)));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(2));
}

INSTANTIATE_TEST_SUITE_P(, UnderAWindowManager,
    everyOneOn(programs(), desktops({ ServerKind::Openbox })), UnderAWindowManager::testName);

// ---- beneath a window kept above it ----------------------------------------

// SFML's window constructor (2.5.1, 2.6.2 and 3.1.0 alike) maps the window
// and then reads its events, without blocking and without a timeout, until
// X says that some part of it can be seen (WindowImplX11::setVisible: a
// VisibilityNotify that is not VisibilityFullyObscured). X sends that only
// when the window's visibility changes, so a window mapped wholly beneath
// another, here a full-screen one that the window manager keeps above all
// (as a full-screen video or a slide show may be), spins on a whole core and
// neither draws nor reads a close request until some part of it is
// uncovered. The troubleshooting page and the man pages' BUGS say so: if SFML
// stops waiting so, these cases fail, and those pages must change.
class BeneathAWindowKeptAbove : public DesktopTest<std::tuple<Program, OnADesktop>> {
protected:
    // Whether the program, its window mapped beneath the cover, is still in
    // its window's constructor, using the processor: after a round trip with
    // the X server (the window's map, the events it made and all the test
    // sent are on their way to the program), it has used a while more of the
    // processor, and it has still neither returned from the constructor nor
    // presented a frame. A wait that slept would use none.
    ::testing::AssertionResult spinsUnseen(Demo& demo)
    {
        desktop().sync();
        const Clock::duration from = demo.cpuTime();
        constexpr auto spent = 500ms;
        const bool used = eventually([&] { return demo.cpuTime() - from >= spent; }, 10s);
        if (!demo.running())
            return ::testing::AssertionFailure() << "it ended with " << demo.wait(0s) << "\n"
                                                 << demo.err();
        if (demo.windowConstructed() || demo.framesPresented() > 0)
            return ::testing::AssertionFailure()
                << "it did not wait beneath the cover: its window's constructor returned, and it "
                   "presented "
                << demo.framesPresented() << " frames";
        if (!used)
            return ::testing::AssertionFailure()
                << "it waits in its window's constructor without using the processor: "
                << std::chrono::duration_cast<std::chrono::milliseconds>(demo.cpuTime() - from)
                       .count()
                << " ms of it, not " << spent.count() << " ms";
        return ::testing::AssertionSuccess();
    }

    // The picture it shows first, before any key: its frame 0.
    Expectation firstPicture() const
    {
        const Shows& shows = program().shows;
        return shows.afterReleases ? shows.afterReleases(0) : shows.inFrame(0);
    }
};

TEST_P(BeneathAWindowKeptAbove, ItSpinsUnseenAndOnceUncoveredDrawsAtOnceAndClosesWithStatus0)
{
    const XWindow cover = desktop().coverScreen();
    ASSERT_NE(cover, 0u) << "the window manager did not keep a full-screen window above";
    Demo demo = start({ .script = Script().capture({ 0 }) });
    // Mapped, and so viewable, as xwininfo says too: nothing shows that it
    // is not seen.
    const XWindow window = desktop().findWindow(program().title);
    ASSERT_NE(window, 0u) << demo.err();
    ASSERT_TRUE(spinsUnseen(demo));
    desktop().uncover(cover);
    // Its very first frame is its picture, whole, and the window shows it.
    ASSERT_TRUE(eventually([&] { return demo.framesPresented() > 0; }, 10s)) << demo.err();
    EXPECT_TRUE(matches(demo.frame(0), firstPicture())) << "frame 0";
    EXPECT_TRUE(showsAfter(demo, window, 0));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(unexpectedErrLines(demo), std::vector<std::string> {});
}

TEST_P(BeneathAWindowKeptAbove, ACloseRequestWaitsTooAndOnceUncoveredItClosesAfterOneFrame)
{
    const XWindow cover = desktop().coverScreen();
    ASSERT_NE(cover, 0u) << "the window manager did not keep a full-screen window above";
    Demo demo = start();
    const XWindow window = desktop().findWindow(program().title);
    ASSERT_NE(window, 0u) << demo.err();
    ASSERT_TRUE(spinsUnseen(demo));
    // What the window manager sends it on a close, straight to the window,
    // so that the round trip in spinsUnseen covers it too.
    desktop().sendDeleteWindow(window);
    ASSERT_TRUE(spinsUnseen(demo)) << "after the close request";
    desktop().uncover(cover);
    // The first drain reads the close; that frame still finishes.
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.framesPresented(), 1);
    EXPECT_EQ(demo.out(), "");
}

TEST_P(BeneathAWindowKeptAbove, SigtermEndsItWhileItSpins)
{
    const XWindow cover = desktop().coverScreen();
    ASSERT_NE(cover, 0u) << "the window manager did not keep a full-screen window above";
    Demo demo = start();
    ASSERT_NE(desktop().findWindow(program().title), 0u) << demo.err();
    ASSERT_TRUE(spinsUnseen(demo));
    ASSERT_EQ(kill(demo.pid(), SIGTERM), 0);
    const ExitStatus status = demo.wait(10s);
    EXPECT_FALSE(status.exited || status.timedOut) << status;
    EXPECT_EQ(status.signal, SIGTERM) << status;
    EXPECT_EQ(demo.framesPresented(), 0);
}

INSTANTIATE_TEST_SUITE_P(, BeneathAWindowKeptAbove,
    everyOneOn(programs(), desktops({ ServerKind::Openbox })), BeneathAWindowKeptAbove::testName);

// ---- the window manager's start --------------------------------------------

// openbox forks at its start to run a command, and waits until the child
// has exec'd it; under an emulator (qemu-user) the fork of a threaded
// program may deadlock, and openbox then waits for ever. The harness names
// such a child as soon as it has slept a few seconds without exec'ing,
// instead of waiting its whole stretched minute for openbox to start, and
// ends it. A stand-in for openbox whose child never exec's makes it at will.
TEST(OpenboxStart, AForkThatNeverExecsIsNamedAndEnded)
{
    const CaseLimit limit;
    std::string failure;
    try {
        const XServer server({ .kind = ServerKind::Openbox, .openbox = OPENBOX_THAT_HANGS });
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    std::smatch named;
    ASSERT_TRUE(std::regex_search(failure, named,
        std::regex("openbox hangs at its start: its child ([0-9]+) is still openbox, forked and "
                   "never exec'd")))
        << "the start failed so: \"" << failure << "\"";
    // Gone, or a zombie that its new parent reaps.
    const std::string stat = "/proc/" + named[1].str() + "/stat";
    EXPECT_TRUE(eventually([&] {
        std::ifstream in(stat);
        std::string pid, command, state;
        return !(in >> pid >> command >> state) || state == "Z";
    })) << "the child still runs: "
        << stat;
}

} // namespace
