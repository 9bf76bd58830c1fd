// The records a window manager keeps on the root, as cases of the tests that
// start a program after one (every_program_test.cpp, and under valgrind
// memcheck_test.cpp).
//
// SFML reads the record as every reader of it does, its first item as a
// window (of type WINDOW and format 32), and then that window's own record;
// Xlib ends the program where that window is gone. The program removes only
// a record that SFML would die on so: one whose first item names a window
// that is gone, or never was. Anything else is left as it is: a live
// manager's check window may be anywhere, and a record that is not a window
// (another type or format, no item) SFML does not read as one.
#pragma once

#include "desktop.hpp"
#include "xserver.hpp"

#include <vector>

namespace harness {

struct ManagersRecord {
    const char* name;
    Desktop::CheckWindow check;
    XServerOptions server = {};
    bool removed = false; // by the program: the record names a window that is not there
    bool malformed = false; // not one window, as EWMH has it
};

using CheckWindow = Desktop::CheckWindow;
inline const std::vector<ManagersRecord> kManagersRecords = {
    { .name = "OfAWindowManagerThatDiedUntidily", .check = CheckWindow::Gone, .removed = true },
    { .name = "OfALiveWindowManager", .check = CheckWindow::Live },
    { .name = "OfALiveWindowManagerUnderAVirtualRoot", .check = CheckWindow::UnderAVirtualRoot },
    { .name = "OfALiveWindowManagerOnTheOtherScreen",
        .check = CheckWindow::OnAnotherScreen,
        .server = { .onSecondScreen = true } },
    // Nothing to read: the atom alone is no record.
    { .name = "WhereOnlyItsAtomExists", .check = CheckWindow::NoProperty, .malformed = true },
    // No item: no window named, none to look at.
    { .name = "ThatIsEmpty", .check = CheckWindow::Empty, .malformed = true },
    // A reader that asks for a WINDOW gets none; kept.
    { .name = "OfTypeCardinal", .check = CheckWindow::OfTypeCardinal, .malformed = true },
    // Four items of a byte, no window, though the bytes spell a gone one's
    // id; SFML reads one item or none. Kept.
    { .name = "OfFormat8", .check = CheckWindow::OfFormat8, .malformed = true },
    // Read as its first window, which is gone: SFML would die on it. Removed.
    { .name = "OfTwoWindowsTheFirstGone",
        .check = CheckWindow::TwoTheFirstGone,
        .removed = true,
        .malformed = true },
    // Read as its first window, which is live; kept.
    { .name = "OfTwoWindowsTheFirstLive",
        .check = CheckWindow::TwoTheFirstLive,
        .malformed = true },
    // A window id that no window has had: the server says BadWindow of it,
    // as of a gone one, and SFML would die on it. Removed.
    { .name = "NamingAWindowNeverMade",
        .check = CheckWindow::NeverMade,
        .removed = true,
        .malformed = true },
};

// The records that are not one window as EWMH has it.
inline std::vector<ManagersRecord> malformedRecords()
{
    std::vector<ManagersRecord> rows;
    for (const ManagersRecord& row : kManagersRecords)
        if (row.malformed)
            rows.push_back(row);
    return rows;
}

} // namespace harness
