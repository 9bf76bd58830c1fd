// The key-input demos (the programs that react to a key) share their
// window, their event handling and how they answer their key: every case
// runs over each of them, with its own key and line, on the desktop path
// (XTEST, the real close request) and frame by frame (the probe). Each
// program brings the picture it must show after n releases of its key.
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

    // The key pressed (and, for all the program can tell, held): nothing
    // written, nothing shown; released: one line and the picture after one
    // release.
    void expectOnlyTheReleaseOfItsKeyCounts()
    {
        desktop().press(key().keysym());
        ASSERT_TRUE(roundTrip(demo));
        EXPECT_EQ(demo.out(), "");
        EXPECT_TRUE(showsAfter(demo, window, 0));
        desktop().release(key().keysym());
        ASSERT_TRUE(demo.waitForLines(1));
        EXPECT_TRUE(showsAfter(demo, window, 1));
        ASSERT_TRUE(roundTrip(demo));
        EXPECT_EQ(demo.out(), outputAfter(1));
    }
};

TEST_P(KeyInputOnDesktop, OpensItsTitled500By500WindowWithItsStartPicture)
{
    EXPECT_EQ(desktop().title(window), program().title);
    EXPECT_EQ(desktop().size(window), std::make_pair(kWindowSize, kWindowSize));
    // The default style: title bar, resizable border and close button.
    EXPECT_EQ(desktop().style(window), Desktop::kDefaultStyle);
    ASSERT_TRUE(roundTrip(demo));
    EXPECT_EQ(demo.out(), "");
}

TEST_P(KeyInputOnDesktop, EachReleaseOfItsKeyWritesOneLineAtOnce)
{
    for (int releases = 1; releases <= 3; ++releases) {
        SCOPED_TRACE("after release " + std::to_string(releases));
        typeKey();
        // The program is still running: the line was flushed, not left in a buffer.
        ASSERT_TRUE(demo.waitForLines(static_cast<size_t>(releases)));
        EXPECT_TRUE(showsAfter(demo, window, releases));
        ASSERT_TRUE(roundTrip(demo));
        EXPECT_EQ(demo.out(), outputAfter(releases));
    }
}

TEST_P(KeyInputOnDesktop, HoldingItsKeyWritesNothingUntilItIsReleasedOnce)
{
    // With auto-repeat the server sends release-press pairs while the key is
    // held, and SFML drops a pair only if both halves have arrived when it
    // reads the release: under load one may come through as a release (see
    // BUGS in the man pages). Without auto-repeat a hold is one press and
    // one release, and a program that answered the press still shows here.
    desktop().setAutoRepeat(false);
    expectOnlyTheReleaseOfItsKeyCounts();
}

TEST_P(KeyInputOnDesktop, OtherKeysAndPressesChangeNothing)
{
    for (const char* other : { "a", "q", "s", "e", "w", "space", "Return", "Escape", "Up", "F1",
             "Shift_L", "Control_L", "Alt_L", "Super_L", "KP_8", "1" })
        if (other != key().keysym())
            desktop().tap(other);
    expectOnlyTheReleaseOfItsKeyCounts();
}

TEST_P(KeyInputOnDesktop, CloseRequestEndsTheRunWithStatus0)
{
    typeKey();
    typeKey();
    ASSERT_TRUE(demo.waitForLines(2));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(2));
    EXPECT_EQ(unexpectedErrLines(demo), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(, KeyInputOnDesktop,
    everyOneOn(keyInputPrograms(), desktops({ ServerKind::Bare, ServerKind::Openbox })),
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
    for (const ServerKind desktop : { ServerKind::Bare, ServerKind::Openbox })
        for (const auto& [name, keys] : sets)
            cases.push_back({ .name = "With" + name + "On" + nameOf(desktop),
                .keys = keys,
                .server = { .kind = desktop } });
    return cases;
}

class KeyInputWithModifiers : public DesktopTest<std::tuple<Program, HeldModifiers>> { };

TEST_P(KeyInputWithModifiers, AReleaseOfItsKeyWithModifiersHeldStillCounts)
{
    const Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    for (const char* modifier : testCase().keys)
        desktop().press(modifier);
    typeKey();
    for (const char* modifier : testCase().keys)
        desktop().release(modifier);
    ASSERT_TRUE(demo.waitForLines(1));
    EXPECT_TRUE(showsAfter(demo, window, 1));
    ASSERT_TRUE(roundTrip(demo));
    EXPECT_EQ(demo.out(), outputAfter(1));
}

INSTANTIATE_TEST_SUITE_P(, KeyInputWithModifiers, everyOneOn(keyInputPrograms(), heldModifiers()),
    KeyInputWithModifiers::testName);

// ---- keyboard layouts and locks ----------------------------------------------

struct Layout {
    const char* name;
    std::vector<std::string> layout; // as setxkbmap takes it
    bool movesLetters; // the layout puts letters elsewhere than QWERTY does
    const char* lock; // a lock turned on for the case; nullptr if none
    unsigned lockMask;
};

const std::vector<Layout> kLayouts = {
    { .name = "OnAzerty",
        .layout = { "fr" },
        .movesLetters = true,
        .lock = nullptr,
        .lockMask = 0 },
    { .name = "OnDvorak",
        .layout = { "us", "-variant", "dvorak" },
        .movesLetters = true,
        .lock = nullptr,
        .lockMask = 0 },
    { .name = "WithCapsLockOn",
        .layout = { "us" },
        .movesLetters = false,
        .lock = "Caps_Lock",
        .lockMask = Desktop::kCapsLock },
    { .name = "WithNumLockOn",
        .layout = { "us" },
        .movesLetters = false,
        .lock = "Num_Lock",
        .lockMask = Desktop::kNumLock },
};

class KeyInputOnLayouts : public DesktopTest<std::tuple<Program, Layout>> { };

TEST_P(KeyInputOnLayouts, TheKeyThatTypesItsLetterCountsWhereverTheLayoutPutsIt)
{
    // The key is the one that types its letter: where the layout has moved
    // the letter, the key at its QWERTY place types another (W's types z on
    // AZERTY and a comma on Dvorak) and must write nothing.
    const Layout& c = testCase();
    const unsigned qwertyQ = desktop().keycode("q");
    const unsigned qwertyPlace = desktop().keycode(key().keysym());
    desktop().setLayout(c.layout);
    if (c.movesLetters) {
        ASSERT_NE(desktop().keycode("q"), qwertyQ) << "the layout did not change";
    }
    const bool moved = desktop().keycode(key().keysym()) != qwertyPlace;
    const std::string atQwertyPlace = desktop().keysymAt(qwertyPlace);
    if (c.lock) {
        desktop().tap(c.lock);
        ASSERT_TRUE(desktop().modifiers() & c.lockMask) << c.lock << " did not lock";
    }
    Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    if (moved)
        desktop().tap(atQwertyPlace);
    typeKey();
    ASSERT_TRUE(demo.waitForLines(linesAfter(1)));
    EXPECT_TRUE(showsAfter(demo, window, 1));
    ASSERT_TRUE(roundTrip(demo));
    EXPECT_EQ(demo.out(), outputAfter(1));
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
    script.at(1, { keyReleased(key().code()) });
    script.at(2, releases(3));
    script.at(3, { closed() }).capture({ 0, 1, 2 });
    Demo demo = start(script);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(4));
    EXPECT_EQ(demo.framesPresented(), 4);
    EXPECT_TRUE(pictureAfter(0, demo.frame(0))) << "frame 0";
    EXPECT_TRUE(pictureAfter(1, demo.frame(1))) << "frame 1";
    EXPECT_TRUE(pictureAfter(4, demo.frame(2))) << "frame 2";
}

TEST_P(KeyInput, OnlyReleasesOfItsKeyCountWhateverModifiersAreHeld)
{
    const sf::Keyboard::Key code = key().code();
    std::vector<Event> counted;
    // Every combination of Alt, Control, Shift and System on a release.
    for (int mask = 0; mask < 16; ++mask)
        counted.push_back(keyReleased(code, mask & 1, mask & 2, mask & 4, mask & 8));
    // Auto-repeat presses, the letters beside it, other kinds of event and
    // the text it types do nothing.
    const int letter = static_cast<int>(code); // A to Z are 0 to 25
    const auto before = static_cast<sf::Keyboard::Key>((letter + 25) % 26);
    const auto after = static_cast<sf::Keyboard::Key>((letter + 1) % 26);
    const std::vector<Event> ignored = { keyPressed(code), keyPressed(code), keyReleased(before),
        keyReleased(after, false, false, true), keyReleased(sf::Keyboard::Key::Unknown),
        textEntered(static_cast<std::uint32_t>(key().keysym()[0])), mouseMoved(3, 3),
        mouseButtonPressed(3, 3), mouseButtonReleased(3, 3), resized(300, 200), focusLost(),
        focusGained() };
    Demo demo = start(Script().at(1, ignored).at(2, counted).at(3, { closed() }).capture({ 1, 2 }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(16));
    EXPECT_TRUE(pictureAfter(0, demo.frame(1)));
    EXPECT_TRUE(pictureAfter(16, demo.frame(2)));
}

TEST_P(KeyInput, FiftyReleasesAndMoreKeepCounting)
{
    // For the square: at x = 490 still in view, from 500 on out of view for good.
    Script script;
    script.at(1, releases(49)).at(2, releases(1)).at(3, releases(10));
    script.at(4, { closed() }).capture({ 1, 2, 3 });
    Demo demo = start(script);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(60));
    EXPECT_TRUE(pictureAfter(49, demo.frame(1)));
    EXPECT_TRUE(pictureAfter(50, demo.frame(2)));
    EXPECT_TRUE(pictureAfter(60, demo.frame(3)));
}

TEST_P(KeyInput, TheFrameOfTheCloseRequestIsStillPresented)
{
    Demo demo = start(Script().at(2, { keyReleased(key().code()), closed() }));
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.framesPresented(), 3); // frames 0, 1 and 2, the closing one
    EXPECT_EQ(demo.out(), outputAfter(1));
}

INSTANTIATE_TEST_SUITE_P(, KeyInput, ::testing::ValuesIn(keyInputPrograms()), KeyInput::testName);

} // namespace
