// Which key counts as a program's key under each keyboard layout, as SFML
// reads a key: the first symbol it knows among the key's symbols in the
// keymap's first two layouts, in order (unshifted and shifted of the first,
// then of the second), whichever layout is active. So the key that types the
// letter in the first layout counts; where the first has no Latin letters
// (ru), the second's. SFML 2.5.1, 2.6.2 and 3.1.0 read keys alike here, and
// each row holds on all three. A row names a keymap and which key it
// releases, by what that key types; what the program writes then follows
// from the keymap and the program's own key by that rule, so every program
// with a key runs every row. The keymap is set before the program starts:
// Xlib reads a changed map lazily, and a key already queued would be read
// with the new one.
#include "desktop_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace harness;

namespace {

// Which key a row releases, by what it types.
enum class Released {
    QwertysKey, // the one that types the letter on a US keyboard
    TypesItInTheActiveLayout,
    TypesItInTheFirstLayout,
};

struct LayoutRow {
    std::string name;
    std::vector<std::string> keymap; // as setxkbmap takes it
    unsigned group; // the active layout, from 0
    Released released;
};
const std::vector<LayoutRow> kRows = {
    { .name = "UsQwertysKey",
        .keymap = { "-layout", "us" },
        .group = 0,
        .released = Released::QwertysKey },
    { .name = "GermanQwertysKey",
        .keymap = { "-layout", "de" },
        .group = 0,
        .released = Released::QwertysKey },
    { .name = "AzertyTheKeyThatTypesIt",
        .keymap = { "-layout", "fr" },
        .group = 0,
        .released = Released::TypesItInTheActiveLayout },
    { .name = "AzertyQwertysKey",
        .keymap = { "-layout", "fr" },
        .group = 0,
        .released = Released::QwertysKey },
    { .name = "DvorakTheKeyThatTypesIt",
        .keymap = { "-layout", "us", "-variant", "dvorak" },
        .group = 0,
        .released = Released::TypesItInTheActiveLayout },
    { .name = "DvorakQwertysKey",
        .keymap = { "-layout", "us", "-variant", "dvorak" },
        .group = 0,
        .released = Released::QwertysKey },
    { .name = "RussianAlone",
        .keymap = { "-layout", "ru" },
        .group = 0,
        .released = Released::QwertysKey },
    { .name = "UsRuWithRuActive",
        .keymap = { "-layout", "us,ru" },
        .group = 1,
        .released = Released::QwertysKey },
    { .name = "RuUsWithRuActive",
        .keymap = { "-layout", "ru,us" },
        .group = 0,
        .released = Released::QwertysKey },
    { .name = "RuUsWithUsActive",
        .keymap = { "-layout", "ru,us" },
        .group = 1,
        .released = Released::QwertysKey },
    // The key that types the letter in the active layout does nothing where
    // the first layout has it elsewhere; the one that types it in the first
    // layout counts.
    { .name = "FrUsWithUsActiveTheKeyThatTypesItInUs",
        .keymap = { "-layout", "fr,us" },
        .group = 1,
        .released = Released::TypesItInTheActiveLayout },
    { .name = "FrUsWithUsActiveTheKeyThatTypesItInFr",
        .keymap = { "-layout", "fr,us" },
        .group = 1,
        .released = Released::TypesItInTheFirstLayout },
    { .name = "UsFrWithFrActiveTheKeyThatTypesItInFr",
        .keymap = { "-layout", "us,fr" },
        .group = 1,
        .released = Released::TypesItInTheActiveLayout },
    { .name = "UsFrWithFrActiveTheKeyThatTypesItInUs",
        .keymap = { "-layout", "us,fr" },
        .group = 1,
        .released = Released::TypesItInTheFirstLayout },
    { .name = "UsDvorakWithDvorakActiveTheKeyThatTypesItInDvorak",
        .keymap = { "-layout", "us,us", "-variant", ",dvorak" },
        .group = 1,
        .released = Released::TypesItInTheActiveLayout },
    { .name = "UsDvorakWithDvorakActiveTheKeyThatTypesItInUs",
        .keymap = { "-layout", "us,us", "-variant", ",dvorak" },
        .group = 1,
        .released = Released::TypesItInTheFirstLayout },
};

// Whether SFML knows a symbol, as its table from X's symbols to its keys
// does (the same on 2.5.1, 2.6.2 and 3.1.0): of what the letter keys of
// these layouts type, the lower-case Latin letters, the digits and this
// punctuation; not the upper-case letters, nor other scripts' letters.
bool sfmlKnows(const std::string& symbol)
{
    static const std::set<std::string> punctuation
        = { "semicolon", "slash", "equal", "minus", "bracketleft", "bracketright", "comma",
              "period", "apostrophe", "backslash", "grave", "space" };
    return (symbol.size() == 1
               && ((symbol[0] >= 'a' && symbol[0] <= 'z')
                   || (symbol[0] >= '0' && symbol[0] <= '9')))
        || punctuation.contains(symbol);
}

// The key SFML takes this key for: the first symbol it knows, in the order
// of the key's symbols; "" for none.
std::string keyTakenFrom(const std::vector<std::string>& symbols)
{
    for (const std::string& symbol : symbols)
        if (sfmlKnows(symbol))
            return symbol;
    return "";
}

class KeyboardLayouts : public DesktopTest<std::tuple<Program, LayoutRow>> { };

TEST_P(KeyboardLayouts, TheKeyThatCountsIsTheOneThatTypesItInTheFirstLayout)
{
    const LayoutRow& row = testCase();
    const std::string letter = program().key->keysym();
    desktop().setLayout({ "-layout", "us" });
    const unsigned qwertys = desktop().keycodeTyping(letter, 0);
    ASSERT_NE(qwertys, 0u) << "no key types " << letter << " on a US keyboard";
    desktop().setLayout(row.keymap);
    desktop().lockGroup(row.group);
    unsigned keycode = qwertys;
    if (row.released == Released::TypesItInTheActiveLayout)
        keycode = desktop().keycodeTyping(letter, row.group);
    if (row.released == Released::TypesItInTheFirstLayout)
        keycode = desktop().keycodeTyping(letter, 0);
    ASSERT_NE(keycode, 0u) << "no key types " << letter << " in the layout the row names";
    const std::vector<std::string> symbols = desktop().keysymsAt(keycode);
    // The keymap as the row means it: the server took all its layouts.
    const auto layouts = static_cast<size_t>(std::ranges::count(row.keymap[1], ',') + 1);
    ASSERT_EQ(symbols.size(), 2 * layouts) << "the layout did not take";
    const int lines = keyTakenFrom(symbols) == letter ? 1 : 0;
    Demo demo = start();
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    desktop().tapKeycode(keycode);
    ASSERT_TRUE(roundTrip(demo));
    EXPECT_TRUE(showsAfter(demo, window, lines)) << "key " << keycode << " types " << symbols[0];
    EXPECT_EQ(demo.out(), outputAfter(lines)) << "key " << keycode << " types " << symbols[0];
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(lines));
}

INSTANTIATE_TEST_SUITE_P(
    , KeyboardLayouts, everyOneOn(keyInputPrograms(), kRows), KeyboardLayouts::testName);

} // namespace
