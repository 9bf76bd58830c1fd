// The key-input demos (the programs that react to W) share their window,
// their event handling and their log line: every case runs over each of
// them, on the desktop path (XTEST, the real close request) and frame by
// frame (the probe). Each program brings the picture it must show after n
// releases of W.
#include "desktop_test.hpp"

#include <gtest/gtest.h>

using namespace harness;

namespace {

// ---- the desktop path: real key events and the real close request -------

class KeyInputOnDesktop : public DesktopTest<std::tuple<Program, OnADesktop>> {
protected:
    Demo demo = start();
    // Keys typed before the program shows its first frames may find no
    // window to go to; the start picture says it is up.
    XWindow window = shownWindow(demo);

    void SetUp() override { ASSERT_NE(window, 0u); }

    // W pressed (and, for all the program can tell, held): nothing written,
    // nothing shown; released: one line and the picture after one release.
    void expectOnlyTheReleaseOfWCounts()
    {
        desktop().press("w");
        roundTrip(demo);
        EXPECT_EQ(demo.out(), "");
        EXPECT_TRUE(showsAfter(window, 0));
        desktop().release("w");
        ASSERT_TRUE(demo.waitForLines(1));
        EXPECT_TRUE(showsAfter(window, 1));
        roundTrip(demo);
        EXPECT_EQ(demo.out(), logLines(1));
    }
};

TEST_P(KeyInputOnDesktop, OpensItsTitled500By500WindowWithItsStartPicture)
{
    EXPECT_EQ(desktop().title(window), program().title);
    EXPECT_EQ(desktop().size(window), std::make_pair(kWindowSize, kWindowSize));
    // The default style: title bar, resizable border and close button.
    EXPECT_EQ(desktop().style(window), Desktop::kDefaultStyle);
    roundTrip(demo);
    EXPECT_EQ(demo.out(), "");
}

TEST_P(KeyInputOnDesktop, EachReleaseOfWWritesOneLineAtOnce)
{
    for (int releases = 1; releases <= 3; ++releases) {
        SCOPED_TRACE("after release " + std::to_string(releases));
        desktop().tap("w");
        // The program is still running: the line was flushed, not left in a buffer.
        ASSERT_TRUE(demo.waitForLines(static_cast<size_t>(releases)));
        EXPECT_TRUE(showsAfter(window, releases));
        roundTrip(demo);
        EXPECT_EQ(demo.out(), logLines(static_cast<size_t>(releases)));
    }
}

TEST_P(KeyInputOnDesktop, HoldingWWritesNothingUntilItIsReleasedOnce)
{
    // With auto-repeat the server sends release-press pairs while the key is
    // held, and SFML drops a pair only if both halves have arrived when it
    // reads the release: under load one may come through as a release (see
    // BUGS in the man pages). Without auto-repeat a hold is one press and
    // one release, and a program that answered the press still shows here.
    desktop().setAutoRepeat(false);
    expectOnlyTheReleaseOfWCounts();
}

TEST_P(KeyInputOnDesktop, OtherKeysAndPressesChangeNothing)
{
    for (const char* key : { "a", "q", "s", "e", "space", "Return", "Escape", "Up", "F1", "Shift_L",
             "Control_L", "Alt_L", "Super_L", "KP_8", "1" })
        desktop().tap(key);
    expectOnlyTheReleaseOfWCounts();
}

TEST_P(KeyInputOnDesktop, CloseRequestEndsTheRunWithStatus0)
{
    desktop().tap("w");
    desktop().tap("w");
    ASSERT_TRUE(demo.waitForLines(2));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(2));
    EXPECT_EQ(unexpectedErrLines(demo), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(, KeyInputOnDesktop,
    everyOneOn(keyInputPrograms(), desktops({ DesktopKind::Bare, DesktopKind::Openbox })),
    KeyInputOnDesktop::testName);

// ---- modifier keys held -------------------------------------------------------

struct HeldModifiers {
    std::string name;
    std::vector<const char*> keys;
    XServerOptions server;
};

std::vector<HeldModifiers> heldModifiers()
{
    const std::vector<std::pair<std::string, std::vector<const char*>>> sets = {
        { "Shift", { "Shift_L" } },
        { "Control", { "Control_L" } },
        { "Alt", { "Alt_L" } },
        { "Super", { "Super_L" } },
        { "ShiftControlAlt", { "Shift_L", "Control_L", "Alt_L" } },
    };
    std::vector<HeldModifiers> cases;
    for (const DesktopKind desktop : { DesktopKind::Bare, DesktopKind::Openbox })
        for (const auto& [name, keys] : sets)
            cases.push_back({ .name = "With" + name + "On" + nameOf(desktop),
                .keys = keys,
                .server = { .kind = desktop } });
    return cases;
}

class KeyInputWithModifiers : public DesktopTest<std::tuple<Program, HeldModifiers>> { };

TEST_P(KeyInputWithModifiers, AReleaseOfWWithModifiersHeldStillCounts)
{
    const Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    for (const char* modifier : testCase().keys)
        desktop().press(modifier);
    desktop().tap("w");
    for (const char* modifier : testCase().keys)
        desktop().release(modifier);
    ASSERT_TRUE(demo.waitForLines(1));
    EXPECT_TRUE(showsAfter(window, 1));
    roundTrip(demo);
    EXPECT_EQ(demo.out(), logLines(1));
}

INSTANTIATE_TEST_SUITE_P(, KeyInputWithModifiers, everyOneOn(keyInputPrograms(), heldModifiers()),
    KeyInputWithModifiers::testName);

// ---- keyboard layouts and locks ----------------------------------------------

struct Layout {
    const char* name;
    std::vector<std::string> layout; // as setxkbmap takes it
    const char* atQwertyW; // what QWERTY's W key types; nullptr if w
    const char* lock; // a lock turned on for the case; nullptr if none
    unsigned lockMask;
};

const std::vector<Layout> kLayouts = {
    { .name = "OnAzerty", .layout = { "fr" }, .atQwertyW = "z", .lock = nullptr, .lockMask = 0 },
    { .name = "OnDvorak",
        .layout = { "us", "-variant", "dvorak" },
        .atQwertyW = "comma",
        .lock = nullptr,
        .lockMask = 0 },
    { .name = "WithCapsLockOn",
        .layout = { "us" },
        .atQwertyW = nullptr,
        .lock = "Caps_Lock",
        .lockMask = Desktop::kCapsLock },
    { .name = "WithNumLockOn",
        .layout = { "us" },
        .atQwertyW = nullptr,
        .lock = "Num_Lock",
        .lockMask = Desktop::kNumLock },
};

class KeyInputOnLayouts : public DesktopTest<std::tuple<Program, Layout>> { };

TEST_P(KeyInputOnLayouts, TheKeyThatTypesWCountsWhereverTheLayoutPutsIt)
{
    // W is the key that types w: the key at QWERTY's W place types z on
    // AZERTY and a comma on Dvorak, and must write nothing there.
    const Layout& c = testCase();
    const unsigned qwertyW = desktop().keycode("w");
    desktop().setLayout(c.layout);
    if (c.atQwertyW) {
        ASSERT_NE(desktop().keycode("w"), qwertyW) << "the layout did not change";
        ASSERT_EQ(desktop().keycode(c.atQwertyW), qwertyW);
    }
    if (c.lock) {
        desktop().tap(c.lock);
        ASSERT_TRUE(desktop().modifiers() & c.lockMask) << c.lock << " did not lock";
    }
    Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    if (c.atQwertyW)
        desktop().tap(c.atQwertyW);
    desktop().tap("w");
    ASSERT_TRUE(demo.waitForLines(1));
    EXPECT_TRUE(showsAfter(window, 1));
    roundTrip(demo);
    EXPECT_EQ(demo.out(), logLines(1));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(
    , KeyInputOnLayouts, everyOneOn(keyInputPrograms(), kLayouts), KeyInputOnLayouts::testName);

// ---- frame by frame, through the probe ---------------------------------

class KeyInput : public DesktopTest<Program> {
protected:
    Demo start(const Script& script) { return DesktopTest::start({ .script = script }); }
    static ::testing::AssertionResult pictureAfter(int releases, const Image& picture)
    {
        return matches(picture, program().shows.afterReleases(releases));
    }
};

TEST_P(KeyInput, ReleasesInOneDrainAreAllHandledAndDrawnOnce)
{
    // Drain N comes before frame N: frame 1 shows one release, frame 2 four.
    Script script;
    script.at(1, { keyReleased(sf::Keyboard::Key::W) });
    script.at(2, releasesOfW(3));
    script.at(3, { closed() }).capture({ 0, 1, 2 });
    Demo demo = start(script);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(4));
    EXPECT_EQ(demo.framesPresented(), 4);
    EXPECT_TRUE(pictureAfter(0, demo.frame(0))) << "frame 0";
    EXPECT_TRUE(pictureAfter(1, demo.frame(1))) << "frame 1";
    EXPECT_TRUE(pictureAfter(4, demo.frame(2))) << "frame 2";
}

TEST_P(KeyInput, OnlyWReleasesCountWhateverModifiersAreHeld)
{
    std::vector<Event> releases;
    // Every combination of Alt, Control, Shift and System on a W release.
    for (int mask = 0; mask < 16; ++mask)
        releases.push_back(
            keyReleased(sf::Keyboard::Key::W, mask & 1, mask & 2, mask & 4, mask & 8));
    // Auto-repeat presses, other keys and other kinds of event do nothing.
    const std::vector<Event> ignored = { keyPressed(sf::Keyboard::Key::W),
        keyPressed(sf::Keyboard::Key::W), keyReleased(sf::Keyboard::Key::A),
        keyReleased(sf::Keyboard::Key::Q, false, false, true),
        keyReleased(sf::Keyboard::Key::Unknown), textEntered('w'), mouseMoved(3, 3),
        mouseButtonPressed(3, 3), mouseButtonReleased(3, 3), resized(300, 200), focusLost(),
        focusGained() };
    Demo demo
        = start(Script().at(1, ignored).at(2, releases).at(3, { closed() }).capture({ 1, 2 }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(16));
    EXPECT_TRUE(pictureAfter(0, demo.frame(1)));
    EXPECT_TRUE(pictureAfter(16, demo.frame(2)));
}

TEST_P(KeyInput, FiftyReleasesAndMoreKeepCounting)
{
    // For the square: at x = 490 still in view, from 500 on out of view for good.
    const Event w = keyReleased(sf::Keyboard::Key::W);
    Script script;
    script.at(1, std::vector(49, w)).at(2, { w }).at(3, std::vector(10, w));
    script.at(4, { closed() }).capture({ 1, 2, 3 });
    Demo demo = start(script);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), logLines(60));
    EXPECT_TRUE(pictureAfter(49, demo.frame(1)));
    EXPECT_TRUE(pictureAfter(50, demo.frame(2)));
    EXPECT_TRUE(pictureAfter(60, demo.frame(3)));
}

TEST_P(KeyInput, TheFrameOfTheCloseRequestIsStillPresented)
{
    Demo demo = start(Script().at(2, { keyReleased(sf::Keyboard::Key::W), closed() }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.framesPresented(), 3); // frames 0, 1 and 2, the closing one
    EXPECT_EQ(demo.out(), logLines(1));
}

TEST_P(KeyInput, FramesAreNotCapped)
{
    // No frame limit and no vertical sync: frames follow each other as fast
    // as they are drawn, a fraction of a millisecond apart here. A limit of
    // 60 would keep every pair at least 16.7 ms apart; the shortest of 300
    // periods tells the two apart even on a loaded machine.
    Demo demo = start(Script().at(300, { closed() }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    const auto times = demo.frameTimes();
    ASSERT_EQ(times.size(), 301u);
    auto shortest = times[2] - times[1];
    for (size_t n = 2; n < times.size(); ++n)
        shortest = std::min(shortest, times[n] - times[n - 1]);
    EXPECT_LT(shortest, 8ms);
}

INSTANTIATE_TEST_SUITE_P(, KeyInput, ::testing::ValuesIn(keyInputPrograms()), KeyInput::testName);

} // namespace
