// The start-up check of the root's record, as the X server sees it: each
// program connects through a relay (harness/relay.hpp) that counts the
// requests of its own connection, the first it makes (SFML's is the second),
// and can hold it between two of them.
//
// A dead record is looked at again under a grab, so that a window manager
// that sets its record meanwhile, as a session that starts its manager and
// its autostart programs together does, keeps it; and the grab always ends.
// The server is grabbed only for a dead record. Once SFML runs, the program
// holds nothing that the check opened. And on a screen of fewer than 24
// bits, where the check predicts SFML's choice of a GLX visual, it refuses
// exactly where SFML's own choice cannot draw, whatever visuals GLX lists;
// so too where GLX is older than SFML needs.
#include "desktop_test.hpp"
#include "raw_client.hpp"
#include "relay.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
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

// It asks GLX for its version at every start, and for its list of visuals,
// a large reply, only on a screen of fewer than 24 bits.
struct Screen {
    const char* name;
    XServerOptions server;
    int visualLists = 0;
};
const std::vector<Screen> kScreens = {
    { .name = "OnATwentyFourBitScreen", .server = {} },
    { .name = "OnASixteenBitScreenWithoutComposite",
        .server = { .screen = "1280x1024x16", .extraArgs = { "-extension", "Composite" } },
        .visualLists = 1 },
};

class EveryProgramAskingGlx : public DesktopTest<std::tuple<Program, Screen>> { };

TEST_P(EveryProgramAskingGlx, AsksForItsVisualsOnlyOnAScreenOfFewerThan24Bits)
{
    Relay relay(server());
    relay.countGlxRequests();
    Demo demo = start({ .display = relay.display() });
    // Its picture is not read back: the captures are read as 24 bits.
    const XWindow window = desktop().findWindow(program().title);
    ASSERT_NE(window, 0u) << demo.err();
    ASSERT_TRUE(eventually([&] { return relay.closed(0); }, 10s))
        << "the program's first connection stays open";
    std::map<std::uint8_t, int> asked = relay.glxRequests(0);
    EXPECT_EQ(asked[glxOpcode::kQueryVersion], 1);
    EXPECT_EQ(asked[glxOpcode::kGetVisualConfigs], testCase().visualLists);
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(
    , EveryProgramAskingGlx, everyOneOn(programs(), kScreens), EveryProgramAskingGlx::testName);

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

// ---- the visual SFML would choose -------------------------------------------

// SFML chooses a GLX visual as the check predicts it: a double-buffered RGBA
// one, by how far its colour bits (alpha too) fall short of 32, weighted,
// or pass it, then by its depth and stencil bits, the first of equals in the
// order the display lists the screen's visuals. On a sixteen-bit screen with
// Composite the 32-bit visuals are SFML's choice, and X refuses its window
// there. The relay answers GLX's list of visuals with another list, made
// from the server's: only the answer changes, the visuals and what GLX
// draws on them stay the server's. The oracle is SFML itself, a bare SFML
// window under the same list (bench/baseline.cpp): the program draws where
// it does and refuses where it cannot. Each list is made so that a wrong
// term of the prediction would choose another depth than SFML. The visuals
// given other sizes are given those of another visual of the same list, so
// that Mesa, which keeps only what its driver can draw, keeps them.
using Depths = std::map<std::uint32_t, int>; // each visual's depth

Depths depthsOf(const std::string& display)
{
    Depths depths;
    Display* const x = XOpenDisplay(display.c_str());
    if (!x)
        return depths;
    XVisualInfo wanted {};
    int count = 0;
    XVisualInfo* const visuals = XGetVisualInfo(x, VisualNoMask, &wanted, &count);
    for (int i = 0; i < count; ++i)
        depths[static_cast<std::uint32_t>(visuals[i].visualid)] = visuals[i].depth;
    if (visuals)
        XFree(visuals);
    XCloseDisplay(x);
    return depths;
}

namespace vp = visualProperty;
using Properties = std::vector<std::uint32_t>;

bool isDeep(const Properties& visual, const Depths& depths)
{
    const auto depth = depths.find(visual[vp::kVisual]);
    return depth != depths.end() && depth->second == 32;
}

// The first double-buffered visual of the list that is deep, or not, and
// has these depth and stencil sizes.
Properties* firstOf(VisualConfigs& list, const Depths& depths, bool deep, std::uint32_t depth = 0,
    std::uint32_t stencil = 0)
{
    for (Properties& visual : list.visuals)
        if (isDeep(visual, depths) == deep && visual[vp::kDoubleBuffer] && visual[vp::kRgba]
            && visual[vp::kDepth] == depth && visual[vp::kStencil] == stencil)
            return &visual;
    throw std::runtime_error("no such visual in the server's list");
}

// A visual of the screen's depth given the sizes of another visual, keeping
// its own id and class.
void giveSizesOf(Properties& visual, const Properties& other)
{
    const std::uint32_t id = visual[vp::kVisual], visualClass = visual[vp::kClass];
    visual = other;
    visual[vp::kVisual] = id;
    visual[vp::kClass] = visualClass;
}

struct VisualList {
    const char* name;
    VisualConfigs (*make)(VisualConfigs list, const Depths& depths);
    bool sfmlDraws; // SFML's choice is of the screen's depth
    XServerOptions server = { .screen = "1280x1024x16" };
};
const std::vector<VisualList> kVisualLists = {
    { .name = "AsTheServerListsThem",
        .make = [](VisualConfigs list, const Depths&) { return list; },
        .sfmlDraws = false },
    // Buffering: SFML takes only double-buffered visuals.
    { .name = "WhereTheDeepVisualsAreSingleBuffered",
        .make =
            [](VisualConfigs list, const Depths& depths) {
                for (Properties& visual : list.visuals)
                    if (isDeep(visual, depths))
                        visual[vp::kDoubleBuffer] = 0;
                return list;
            },
        .sfmlDraws = true },
    // The class of colour: SFML draws on RGBA visuals, and Mesa offers it
    // no colour-index one.
    { .name = "WhereTheDeepVisualsAreColourIndexed",
        .make =
            [](VisualConfigs list, const Depths& depths) {
                for (Properties& visual : list.visuals)
                    if (isDeep(visual, depths))
                        visual[vp::kRgba] = 0;
                return list;
            },
        .sfmlDraws = true },
    // Alpha counts among the colour bits: 32, with depth and stencil
    // buffers, are nearer to 32 than 24 without.
    { .name = "WhereAnRgbVisualWithoutBuffersMeetsArgbOnesWithThem",
        .make =
            [](VisualConfigs list, const Depths& depths) {
                const Properties argb = *firstOf(list, depths, true, 24, 8);
                Properties rgb = *firstOf(list, depths, true);
                rgb[vp::kAlpha] = 0;
                rgb[vp::kBufferSize] = 24;
                for (Properties& visual : list.visuals)
                    if (isDeep(visual, depths))
                        giveSizesOf(visual, argb);
                giveSizesOf(*firstOf(list, depths, false), rgb);
                return list;
            },
        .sfmlDraws = false },
    // The shortfall's weight: 16 bits short of 32 weigh more than any depth
    // and stencil buffers.
    { .name = "WhereTheDeepVisualsHaveDepthAndStencilBuffers",
        .make =
            [](VisualConfigs list, const Depths& depths) {
                const Properties argb = *firstOf(list, depths, true, 24, 8);
                for (Properties& visual : list.visuals)
                    if (isDeep(visual, depths))
                        giveSizesOf(visual, argb);
                return list;
            },
        .sfmlDraws = false },
    // Depth and stencil: between two visuals of 32 colour bits, the one
    // without a depth buffer...
    { .name = "WhereOnlyADepthBufferTellsAVisualOfTheScreensDepthFromADeepOne",
        .make =
            [](VisualConfigs list, const Depths& depths) {
                giveSizesOf(*firstOf(list, depths, false), *firstOf(list, depths, true, 24, 0));
                return list;
            },
        .sfmlDraws = false },
    // ... and the one without a stencil buffer.
    { .name = "WhereOnlyAStencilBufferTellsAVisualOfTheScreensDepthFromTheDeepOnes",
        .make =
            [](VisualConfigs list, const Depths& depths) {
                const Properties depthOnly = *firstOf(list, depths, true, 24, 0);
                giveSizesOf(*firstOf(list, depths, false), *firstOf(list, depths, true, 24, 8));
                for (Properties& visual : list.visuals)
                    if (isDeep(visual, depths))
                        giveSizesOf(visual, depthOnly);
                return list;
            },
        .sfmlDraws = false },
    // Ties: the first of equals in the display's order, where the screen's
    // own depth comes before 32...
    { .name = "WhereAVisualOfTheScreensDepthTiesWithTheDeepOnes",
        .make =
            [](VisualConfigs list, const Depths& depths) {
                giveSizesOf(*firstOf(list, depths, false), *firstOf(list, depths, true));
                return list;
            },
        .sfmlDraws = true },
    // ... whatever the order of GLX's list.
    { .name = "WhereAVisualOfTheScreensDepthTiesWithTheDeepOnesListedBeforeIt",
        .make =
            [](VisualConfigs list, const Depths& depths) {
                giveSizesOf(*firstOf(list, depths, false), *firstOf(list, depths, true));
                std::reverse(list.visuals.begin(), list.visuals.end());
                return list;
            },
        .sfmlDraws = true },
};

class EveryProgramUnderAVisualList : public DesktopTest<std::tuple<Program, VisualList>> { };

TEST_P(EveryProgramUnderAVisualList, RefusesExactlyWhereSfmlCannotDraw)
{
    const Depths depths = depthsOf(server().display());
    ASSERT_FALSE(depths.empty());
    Relay relay(server());
    relay.rewriteVisualConfigs(
        [&](const VisualConfigs& list) { return testCase().make(list, depths); });
    // SFML's own verdict first (two windows mapped at once may hide one).
    Demo bare(BASELINE_PROGRAM, { .display = relay.display(), .script = Script() });
    eventually([&] { return bare.framesPresented() > 0 || !bare.running(); }, 20s);
    const bool sfmlDraws = bare.framesPresented() > 0;
    EXPECT_EQ(sfmlDraws, testCase().sfmlDraws) << bare.err();
    Demo demo = start({ .display = relay.display() });
    if (sfmlDraws) {
        EXPECT_TRUE(eventually([&] { return demo.framesPresented() > 0; }, 20s)) << demo.err();
        return;
    }
    EXPECT_EQ(demo.wait(), exitedWith(EXIT_FAILURE));
    EXPECT_EQ(unexpectedErrLines(demo),
        std::vector { program().name
            + ": the display's depth (16 bits) has no visual that SFML can draw on" });
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramUnderAVisualList, everyOneOn(programs(), kVisualLists),
    EveryProgramUnderAVisualList::testName);

// ---- a GLX older than 1.3 --------------------------------------------------

// SFML 2.6 and later crash on a GLX older than 1.3; under SFML 2.5.1 Mesa asks
// such a server what older servers had as vendor requests (nxagent refuses
// them, see the row under nxagent). Xvfb's GLX said to be 1.2 still answers
// them: the bare SFML window draws there under SFML 2.5.1 only, and the
// program refuses exactly where it cannot.
class EveryProgramUnderAnOlderGlx : public DesktopTest<Program> { };

TEST_P(EveryProgramUnderAnOlderGlx, RefusesExactlyWhereSfmlCannotDraw)
{
    Relay relay(server());
    relay.answerGlxVersion(1, 2);
    Demo bare(BASELINE_PROGRAM, { .display = relay.display(), .script = Script() });
    eventually([&] { return bare.framesPresented() > 0 || !bare.running(); }, 20s);
    const bool sfmlDraws = bare.framesPresented() > 0;
    EXPECT_EQ(sfmlDraws, std::string_view(DEMO_SFML_SONAME_VERSION) == "2.5") << bare.err();
    Demo demo = start({ .display = relay.display() });
    if (sfmlDraws) {
        EXPECT_TRUE(eventually([&] { return demo.framesPresented() > 0; }, 20s)) << demo.err();
        return;
    }
    EXPECT_EQ(demo.wait(), exitedWith(EXIT_FAILURE));
    EXPECT_EQ(unexpectedErrLines(demo),
        std::vector { program().name + ": OpenGL (GLX) on display " + relay.display()
            + " is version 1.2, which SFML cannot draw with" });
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramUnderAnOlderGlx, ::testing::ValuesIn(programs()),
    EveryProgramUnderAnOlderGlx::testName);

} // namespace
