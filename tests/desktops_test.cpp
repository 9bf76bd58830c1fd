// All three programs on the desktops users have: under a reparenting window
// manager (openbox), which gives the focus, frames the window and passes on
// the user's close, resize and maximise; and under Xwayland on a Wayland
// compositor (weston), where keys go to the window under the pointer.
#include "every_program.hpp"

#include <gtest/gtest.h>

using namespace harness;

namespace {

class OnEveryDesktop : public EveryProgramTest<OnDesktop<Subject>> { };

TEST_P(OnEveryDesktop, ShowsItsWindowAnswersWAndClosesWithStatus0)
{
    Demo demo = start();
    const XWindow window = desktop.findWindow(GetParam().program.title);
    ASSERT_NE(window, 0u) << demo.err();
    EXPECT_EQ(desktop.size(window), std::make_pair(kWindowSize, kWindowSize));
    expectShownAfter(window, 0);
    expectAnswersW(demo, window, 3);
    desktop.requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(linesAfter(3)));
    for (const auto& line : demo.errLines())
        EXPECT_TRUE(isKnownSfmlNoise(line)) << "unexpected on stderr: " << line;
}

INSTANTIATE_TEST_SUITE_P(, OnEveryDesktop,
    ::testing::ValuesIn(onDesktops(kSubjects, { DesktopKind::Openbox, DesktopKind::Xwayland })),
    nameOfRow<OnDesktop<Subject>>);

// ---- under a window manager ------------------------------------------------

class UnderAWindowManager : public EveryProgramTest<OnDesktop<Subject>> { };

TEST_P(UnderAWindowManager, TheNewWindowIsFramedAndHasTheFocusWithoutAClick)
{
    Demo demo = start();
    const XWindow window = desktop.findWindow(GetParam().program.title);
    ASSERT_NE(window, 0u) << demo.err();
    EXPECT_TRUE(desktop.framed(window));
    eventually([&] { return desktop.activeWindow() == window; });
    EXPECT_EQ(desktop.activeWindow(), window);
    expectAnswersW(demo, window, 1);
    desktop.requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
}

TEST_P(UnderAWindowManager, AResizeAndAMaximiseTakeEffectAndItGoesOn)
{
    // A window whose hints fix its size, or forbid resizing and maximising,
    // would keep 500 x 500 here.
    Demo demo = start();
    const XWindow window = desktop.findWindow(GetParam().program.title);
    ASSERT_NE(window, 0u) << demo.err();
    expectShownAfter(window, 0);

    desktop.resize(window, 640, 480);
    eventually([&] { return desktop.size(window) == std::make_pair(640, 480); });
    EXPECT_EQ(desktop.size(window), std::make_pair(640, 480));
    desktop.maximize(window);
    eventually([&] { return desktop.size(window).first > 640; });
    const auto [width, height] = desktop.size(window);
    EXPECT_GT(width, 1000) << "not maximised: " << width << " x " << height;
    EXPECT_GT(height, 700) << "not maximised: " << width << " x " << height;

    // It still answers W and closes at the new size.
    for (int i = 0; i < 2; ++i)
        desktop.tap("w");
    ASSERT_TRUE(demo.waitForLines(linesAfter(2)));
    desktop.requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(linesAfter(2)));
}

INSTANTIATE_TEST_SUITE_P(, UnderAWindowManager,
    ::testing::ValuesIn(onDesktops(kSubjects, { DesktopKind::Openbox })),
    nameOfRow<OnDesktop<Subject>>);

} // namespace
