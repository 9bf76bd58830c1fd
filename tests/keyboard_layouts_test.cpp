// Which key counts as W under each keyboard layout, as SFML reads a key:
// the first symbol it knows among the key's symbols in the keymap's first
// two layouts, in order (unshifted and shifted of the first, then of the
// second), whichever layout is active. So the key that types w in the first
// layout counts; where the first has no Latin letters (ru), the second's.
// SFML 2.5.1, 2.6.2 and 3.1.0 read keys alike here, and each row holds on
// all three. Keys are sent by keycode, the evdev ones of every release's
// Xvfb: 25 is QWERTY's W key, 52 its Z key, 59 its comma key. The keymap is
// set before the program starts: Xlib reads a changed map lazily, and a key
// already queued would be read with the new one.
#include "desktop_test.hpp"

#include <gtest/gtest.h>

using namespace harness;

namespace {

struct LayoutRow {
    std::string name;
    std::vector<std::string> keymap; // as setxkbmap takes it
    unsigned group; // the active layout, from 0
    unsigned keycode; // the key released
    const char* types; // what it types in the active layout
    int lines; // what it writes: 1 if the key counts as W
};
const std::vector<LayoutRow> kRows = {
    { .name = "UsTheWKey",
        .keymap = { "-layout", "us" },
        .group = 0,
        .keycode = 25,
        .types = "w",
        .lines = 1 },
    { .name = "GermanTheWKey",
        .keymap = { "-layout", "de" },
        .group = 0,
        .keycode = 25,
        .types = "w",
        .lines = 1 },
    { .name = "AzertyTheKeyThatTypesW",
        .keymap = { "-layout", "fr" },
        .group = 0,
        .keycode = 52,
        .types = "w",
        .lines = 1 },
    { .name = "AzertyQwertysWKey",
        .keymap = { "-layout", "fr" },
        .group = 0,
        .keycode = 25,
        .types = "z",
        .lines = 0 },
    { .name = "DvorakTheKeyThatTypesW",
        .keymap = { "-layout", "us", "-variant", "dvorak" },
        .group = 0,
        .keycode = 59,
        .types = "w",
        .lines = 1 },
    { .name = "DvorakQwertysWKey",
        .keymap = { "-layout", "us", "-variant", "dvorak" },
        .group = 0,
        .keycode = 25,
        .types = "comma",
        .lines = 0 },
    { .name = "RussianAlone",
        .keymap = { "-layout", "ru" },
        .group = 0,
        .keycode = 25,
        .types = "Cyrillic_tse",
        .lines = 0 },
    { .name = "UsRuWithRuActive",
        .keymap = { "-layout", "us,ru" },
        .group = 1,
        .keycode = 25,
        .types = "Cyrillic_tse",
        .lines = 1 },
    { .name = "RuUsWithRuActive",
        .keymap = { "-layout", "ru,us" },
        .group = 0,
        .keycode = 25,
        .types = "Cyrillic_tse",
        .lines = 1 },
    { .name = "RuUsWithUsActive",
        .keymap = { "-layout", "ru,us" },
        .group = 1,
        .keycode = 25,
        .types = "w",
        .lines = 1 },
    // The key that types w in the active layout does nothing; the one that
    // types w in the first layout (and z in the active one) counts.
    { .name = "FrUsWithUsActiveTheKeyThatTypesW",
        .keymap = { "-layout", "fr,us" },
        .group = 1,
        .keycode = 25,
        .types = "w",
        .lines = 0 },
    { .name = "FrUsWithUsActiveTheKeyThatTypesZ",
        .keymap = { "-layout", "fr,us" },
        .group = 1,
        .keycode = 52,
        .types = "z",
        .lines = 1 },
    { .name = "UsFrWithFrActiveTheKeyThatTypesW",
        .keymap = { "-layout", "us,fr" },
        .group = 1,
        .keycode = 52,
        .types = "w",
        .lines = 0 },
    { .name = "UsFrWithFrActiveTheKeyThatTypesZ",
        .keymap = { "-layout", "us,fr" },
        .group = 1,
        .keycode = 25,
        .types = "z",
        .lines = 1 },
    { .name = "UsDvorakWithDvorakActiveTheKeyThatTypesW",
        .keymap = { "-layout", "us,us", "-variant", ",dvorak" },
        .group = 1,
        .keycode = 59,
        .types = "w",
        .lines = 0 },
    { .name = "UsDvorakWithDvorakActiveTheKeyThatTypesComma",
        .keymap = { "-layout", "us,us", "-variant", ",dvorak" },
        .group = 1,
        .keycode = 25,
        .types = "comma",
        .lines = 1 },
};

// The programs that answer W, whose key these rows are about.
std::vector<Program> programsOfW()
{
    std::vector<Program> some;
    for (const Program& p : keyInputPrograms())
        if (p.key->letter == 'W')
            some.push_back(p);
    return some;
}

class KeyboardLayouts : public DesktopTest<std::tuple<Program, LayoutRow>> { };

TEST_P(KeyboardLayouts, TheKeyThatCountsAsWIsTheFirstLayoutsW)
{
    const LayoutRow& row = testCase();
    desktop().setLayout(row.keymap);
    desktop().lockGroup(row.group);
    // The keymap as the row means it: the server took the layout.
    ASSERT_EQ(desktop().keysymAt(row.keycode, row.group), row.types) << "the layout did not take";
    Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    desktop().tapKeycode(row.keycode);
    ASSERT_TRUE(roundTrip(demo));
    EXPECT_TRUE(showsAfter(demo, window, row.lines));
    EXPECT_EQ(demo.out(), outputAfter(row.lines));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(row.lines));
}

INSTANTIATE_TEST_SUITE_P(
    , KeyboardLayouts, everyOneOn(programsOfW(), kRows), KeyboardLayouts::testName);

} // namespace
