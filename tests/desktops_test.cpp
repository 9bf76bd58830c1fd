// Every program on the desktops users have: under a reparenting window
// manager (openbox), which gives the focus, frames the window and passes on
// the user's close, resize and maximise; and under Xwayland on a Wayland
// compositor (weston), where keys go to the window under the pointer.
#include "desktop_test.hpp"

#include <gtest/gtest.h>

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

} // namespace
