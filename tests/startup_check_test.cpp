// The start-up check of the root's record, as the X server sees it: each
// program connects through a relay (harness/relay.hpp) that counts the
// requests of its own connection, the first it makes (SFML's is the second),
// and can hold it between two of them.
//
// A dead record is looked at again under a grab, so that a window manager
// that sets its record meanwhile, as a session that starts its manager and
// its autostart programs together does, keeps it; and the grab always ends.
// The server is grabbed only for a dead record. And once SFML runs, the
// program holds nothing that the check opened.
#include "desktop_test.hpp"
#include "raw_client.hpp"
#include "relay.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>

using namespace harness;

namespace {

// ---- a window manager that starts during the check -----------------------------

// The program's first look, the root's record and then the window it names,
// finds a dead record; before it looks again, a window manager starts.
enum class Meanwhile : std::uint8_t {
    ANewRecordIsSet, // a new check window, and the root's record names it
    TheNamedWindowLivesAgain, // a window is made under the id the record names
};
struct DuringTheCheck {
    const char* name;
    Meanwhile meanwhile;
};
const std::vector<DuringTheCheck> kDuringTheCheck = {
    { .name = "ThenAWindowManagerSetsItsRecord", .meanwhile = Meanwhile::ANewRecordIsSet },
    // The root's record does not change: only a look at the window shows
    // that it is live.
    { .name = "ThenTheWindowItNamesLivesAgain", .meanwhile = Meanwhile::TheNamedWindowLivesAgain },
};

class EveryProgramHeldAfterItsFirstLook : public DesktopTest<std::tuple<Program, DuringTheCheck>> {
};

TEST_P(EveryProgramHeldAfterItsFirstLook, KeepsTheLiveRecordAndLeavesTheDisplayFree)
{
    // The window manager's connection makes the windows; held up by a grab,
    // it fails the test instead of waiting for ever.
    RawClient manager(server().display());
    const std::uint32_t dead = manager.makeCheckWindow();
    manager.setRootRecord(dead);
    manager.destroyWindow(dead);

    Relay relay(server());
    relay.holdAfterReply(0, opcode::kGetProperty, 2);
    Demo demo = start({ .display = relay.display() });
    ASSERT_TRUE(relay.waitUntilHeld()) << "the program did not look at the record\n" << demo.err();
    std::uint32_t live = dead;
    if (testCase().meanwhile == Meanwhile::ANewRecordIsSet) {
        live = manager.makeCheckWindow();
        manager.setRootRecord(live);
    } else {
        manager.makeCheckWindow(dead);
    }
    relay.go();

    // SFML connects once the check is over.
    eventually([&] { return relay.connections() >= 2 || !demo.running(); }, 20s);
    ASSERT_TRUE(manager.answers()) << "the display is left grabbed\n" << demo.err();
    EXPECT_EQ(desktop().windowManagerCheck(), live) << "the live record was removed";
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(answersKey(demo, window, 1));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(desktop().windowManagerCheck(), live);
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramHeldAfterItsFirstLook,
    everyOneOn(programs(), kDuringTheCheck), EveryProgramHeldAfterItsFirstLook::testName);

// ---- the requests of the program's own connection -------------------------------

// Where the root has no record, or a live manager's, the program asks and
// grabs nothing; a dead record it removes under one grab.
struct Setting {
    const char* name;
    XServerOptions server = {};
    bool deadRecord = false;
    int grabs = 0; // and as many ungrabs
};
const std::vector<Setting> kSettings = {
    { .name = "WithoutAWindowManager" },
    { .name = "UnderALiveWindowManager", .server = { .kind = ServerKind::Openbox } },
    { .name = "AfterAWindowManagerThatDiedUntidily", .deadRecord = true, .grabs = 1 },
};

class EveryProgramsOwnConnection : public DesktopTest<std::tuple<Program, Setting>> { };

TEST_P(EveryProgramsOwnConnection, GrabsTheServerOnlyForADeadRecord)
{
    if (testCase().deadRecord)
        desktop().setWindowManagerCheck(Desktop::CheckWindow::Gone);
    Relay relay(server());
    Demo demo = start({ .display = relay.display() });
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    // It closes its own connection once SFML's window is open.
    ASSERT_TRUE(eventually([&] { return relay.closed(0); }, 10s))
        << "the program's first connection stays open";
    std::map<std::uint8_t, int> requests = relay.requests(0);
    EXPECT_EQ(requests[opcode::kGrabServer], testCase().grabs);
    EXPECT_EQ(requests[opcode::kUngrabServer], testCase().grabs);
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramsOwnConnection, everyOneOn(programs(), kSettings),
    EveryProgramsOwnConnection::testName);

// ---- what a running program holds ---------------------------------------------

// A process's open descriptors but for its standard three, each by what it
// is: a socket or a pipe by its kind only, as their numbers differ from run
// to run; a file by its path; a memfd by its name.
std::multiset<std::string> descriptorsOf(pid_t pid)
{
    std::multiset<std::string> held;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        if (std::stoi(entry.path().filename()) <= 2)
            continue;
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        for (const char* const kind : { "socket:", "pipe:" })
            if (target.starts_with(kind))
                target = kind;
        // The probe's journal, in the run's own folder.
        const std::filesystem::path path = target;
        if (path.parent_path().filename().string().starts_with("demo-test-"))
            target = "(the run's folder)/" + path.filename().string();
        held.insert(target);
    }
    return held;
}

class EveryProgramRunning : public DesktopTest<Program> { };

TEST_P(EveryProgramRunning, HoldsOnlyWhatSfmlHolds)
{
    // Beyond its standard three, the program holds what SFML, Mesa and their
    // X connections open, as the bare SFML loop on the same display does:
    // neither the check's connection nor the file that caught the server's
    // reason. Each has presented a frame, after SFML's window opened. One
    // starts after the other has: SFML 2.5.1's window waits until it is seen,
    // which a window mapped at once under another of its size never is.
    Demo bare(BASELINE_PROGRAM, { .display = server().display(), .script = Script() });
    ASSERT_TRUE(eventually([&] { return bare.framesPresented() > 0; }, 20s)) << bare.err();
    Demo demo = start();
    ASSERT_TRUE(eventually([&] { return demo.framesPresented() > 0; }, 20s)) << demo.err();
    const std::multiset<std::string> held = descriptorsOf(demo.pid());
    EXPECT_EQ(held, descriptorsOf(bare.pid()));
    EXPECT_TRUE(held.contains("socket:")) << "no X connection seen";
}

INSTANTIATE_TEST_SUITE_P(
    , EveryProgramRunning, ::testing::ValuesIn(programs()), EveryProgramRunning::testName);

} // namespace
