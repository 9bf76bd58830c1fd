// What every program must do alike, each case over each of them: fail at
// once without a usable display, a window or OpenGL (or with a GLX older
// than SFML needs), ignore arguments, survive closed standard descriptors, a
// storm of resizes and a window manager that died untidily, leave a live
// one's record and one that is not one window alone, work on screens smaller
// or wider than usual and on a second screen, fail at once where X refuses
// the window, start every time as the only client of a server that resets,
// and end when their X server dies.
#include "desktop_test.hpp"
#include "managers_records.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <numeric>
#include <string_view>
#include <tuple>

using namespace harness;

namespace {

class EveryProgram : public DesktopTest<Program> { };

bool sfmlIs25()
{
    return std::string_view(DEMO_SFML_SONAME_VERSION) == "2.5";
}

TEST_P(EveryProgram, AWindowThatDidNotOpenIsAFailureWithoutAFrame)
{
    Demo demo = start({ .script = Script().windowFailsToOpen() });
    EXPECT_EQ(demo.wait(), exitedWith(EXIT_FAILURE));
    EXPECT_EQ(demo.framesPresented(), 0);
    EXPECT_EQ(demo.out(), "");
}

TEST_P(EveryProgram, AStormOfResizesLeavesItWorking)
{
    // The frames are kept, to check a cycle's phases after the storm.
    std::vector<int> frames(300);
    std::iota(frames.begin(), frames.end(), 0);
    const Shows& shows = program().shows;
    Demo demo = start({ .script = shows.inFrame ? Script().capture(frames) : Script() });
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    for (int i = 0; i < 100; ++i) {
        desktop().resize(window, 120 + (i * 37) % 700, 90 + (i * 53) % 600);
        std::this_thread::sleep_for(5ms); // the pace of a user's drag
    }
    desktop().resize(window, kWindowSize, kWindowSize);
    ASSERT_TRUE(roundTrip(demo));
    EXPECT_TRUE(demo.running());
    const int afterStorm = demo.framesPresented();
    // The default view still maps the scene onto the whole window.
    EXPECT_TRUE(answersKey(demo, window, 1));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(1));

    if (shows.inFrame) {
        // The frames after the storm still show the phase their number says
        // (but the closing one, which is not saved).
        const int presented = std::min(demo.framesPresented(), 300);
        ASSERT_GE(presented - 1 - afterStorm, 2);
        for (int n = afterStorm; n < presented - 1; ++n)
            EXPECT_TRUE(matches(demo.frame(n), shows.inFrame(n % shows.cycle))) << "frame " << n;
    }
}

TEST_P(EveryProgram, WhenTheXServerDiesItEndsAndKeepsWhatItWrote)
{
    // No desktop connection on this server: Xlib would end this test too.
    XServer& dying = server();
    Script script;
    script.at(1, releases(3));
    Demo demo = start({ .script = script });
    eventually([&] { return demo.framesPresented() >= 3; }, 10s);
    ASSERT_GE(demo.framesPresented(), 3) << demo.err();
    dying.stop();
    const ExitStatus status = demo.wait(10s);
    EXPECT_FALSE(status.timedOut);
    const std::string err = demo.err();
    if (status.exited) {
        // Xlib found the connection gone when reading and says so, naming the
        // display: "X connection to :N broken", or "fatal IO error ... :N".
        EXPECT_NE(status.code, 0);
        EXPECT_TRUE(err.find("X connection to " + dying.display() + " broken") != std::string::npos
            || err.find("fatal IO error") != std::string::npos)
            << err;
        EXPECT_NE(err.find(dying.display()), std::string::npos) << err;
    } else {
        // Or it found it gone when writing a request: SIGPIPE, as for any
        // program writing to a closed socket.
        EXPECT_EQ(status.signal, SIGPIPE) << status << "\n" << err;
    }
    EXPECT_EQ(demo.out(), outputAfter(3));
}

TEST_P(EveryProgram, FramesComeNoFasterThanItsFrameLimit)
{
    const std::optional<unsigned> limit = program().frameLimit;
    const int frames = limit ? 20 : 300;
    Demo demo = start({ .script = Script().at(frames, { closed() }) });
    ASSERT_EQ(demo.wait(), exitedWith(0));
    const auto times = demo.frameTimes();
    ASSERT_EQ(times.size(), static_cast<size_t>(frames) + 1);
    if (!limit) {
        // No frame limit and no vertical sync: frames follow each other as
        // fast as they are drawn. A limit is SFML's sleep at the end of each
        // frame (the probe journals it), and no frame of 300 sleeps. (How
        // far apart they come is the machine's speed: a fraction of a
        // millisecond here, 8 to 10 ms under an emulator.)
        EXPECT_EQ(demo.journal("sleep"), std::vector<std::string> {});
        return;
    }
    // SFML sleeps out each period, counted from the end of the last sleep.
    // The probe reads the time just after; a busy machine may hold it there
    // a few milliseconds, which shortens the next period as much as it
    // lengthens this one. So every run of frames, one period or twenty,
    // lasts its number of periods, less that allowance.
    const auto period = std::chrono::duration_cast<Clock::duration>(1s) / *limit;
    constexpr auto allowance = 10ms;
    for (size_t from = 0; from < times.size(); ++from)
        for (size_t to = from + 1; to < times.size(); ++to) {
            const auto periods = static_cast<int>(to - from);
            ASSERT_GE(times[to] - times[from], periods * period - allowance)
                << "frames " << from << " to " << to << " took "
                << std::chrono::duration<double, std::milli>(times[to] - times[from]).count()
                << " ms";
        }
}

TEST_P(EveryProgram, FramesAreNeverHeldApartLongerThanItsLimitsPeriod)
{
    // The frame-rate limit's other side: SFML sleeps out what is left of the
    // limit's period after each frame, so no sleep is longer than the period,
    // and without a limit it never sleeps. Load only shortens these sleeps,
    // so a lower limit (longer periods) may go unseen on a loaded machine,
    // but a right one never fails here.
    const std::optional<unsigned> limit = program().frameLimit;
    Demo demo = start({ .script = Script().at(20, { closed() }) });
    ASSERT_EQ(demo.wait(), exitedWith(0));
    const auto sleeps = demo.journal("sleep");
    if (!limit) {
        EXPECT_EQ(sleeps, std::vector<std::string> {});
        return;
    }
    ASSERT_GE(sleeps.size(), 20u);
    for (const auto& sleep : sleeps)
        EXPECT_LE(std::stoll(sleep), 1'000'000 / *limit)
            << "slept " << sleep << " us after a frame";
}

INSTANTIATE_TEST_SUITE_P(, EveryProgram, ::testing::ValuesIn(programs()), EveryProgram::testName);

// ---- no usable display --------------------------------------------------------

// SFML aborts where it cannot connect, blaming DISPLAY whatever the reason;
// the program says which display it could not open, and why where it can
// tell: after the server's reason where the server gave one, once.
enum class Unusable : std::uint8_t {
    Unset,
    Empty,
    NotADisplayName,
    NoSuchScreen,
    NoServer,
    NoCookie,
    WrongCookie
};
struct UnusableDisplay {
    const char* name;
    Unusable how;
    std::optional<XServerOptions> server = XServerOptions {};
    std::string display = {}; // DISPLAY, for a name that is not one
    const char* reason = nullptr; // the server's, printed above the program's line
};
const std::vector<UnusableDisplay> kUnusable = {
    { .name = "WithDisplayUnset", .how = Unusable::Unset, .server = std::nullopt },
    { .name = "WithDisplayEmpty", .how = Unusable::Empty, .server = std::nullopt },
    { .name = "WithADisplayThatIsNotADisplayName",
        .how = Unusable::NotADisplayName,
        .server = std::nullopt,
        .display = "foo" },
    { .name = "WithADisplayNumberThatIsNotANumber",
        .how = Unusable::NotADisplayName,
        .server = std::nullopt,
        .display = ":abc" },
    { .name = "OnAScreenTheServerDoesNotHave", .how = Unusable::NoSuchScreen },
    { .name = "OnADisplayWithNoServer", .how = Unusable::NoServer, .server = std::nullopt },
    { .name = "WithoutACookie",
        .how = Unusable::NoCookie,
        .server = XServerOptions { .accessControl = true },
        .reason = "Authorization required, but no authorization protocol specified" },
    { .name = "WithAWrongCookie",
        .how = Unusable::WrongCookie,
        .server = XServerOptions { .accessControl = true },
        .reason = "Invalid MIT-MAGIC-COOKIE-1 key" },
};

class EveryProgramWithoutAUsableDisplay : public DesktopTest<std::tuple<Program, UnusableDisplay>> {
};

TEST_P(EveryProgramWithoutAUsableDisplay, FailsAtOnceSayingWhichDisplayAndWhy)
{
    const UnusableDisplay& c = testCase();
    Launch launch;
    std::string line = program().name + ": cannot open display ";
    switch (c.how) {
    case Unusable::Unset:
        line = program().name + ": cannot open a display: DISPLAY is not set or empty";
        break;
    case Unusable::Empty:
        launch.env = { "DISPLAY=" };
        line = program().name + ": cannot open a display: DISPLAY is not set or empty";
        break;
    case Unusable::NotADisplayName:
        launch.env = { "DISPLAY=" + c.display };
        line += c.display + ": not a display name";
        break;
    case Unusable::NoSuchScreen:
        // Xvfb's one screen is screen 0.
        launch.display = server().display() + ".3";
        line += *launch.display + ": it has no screen 3";
        break;
    case Unusable::NoServer:
        launch.display = ":65000";
        line += ":65000";
        break;
    case Unusable::NoCookie:
        launch.env = { "XAUTHORITY=/nonexistent" };
        line += server().display();
        break;
    case Unusable::WrongCookie:
        launch.env = { "XAUTHORITY=" + server().forgedAuthority() };
        line += server().display();
        break;
    }
    if (c.reason)
        launch.display = server().display();
    Demo demo(program().path, launch);
    EXPECT_EQ(demo.wait(10s), exitedWith(EXIT_FAILURE));
    std::vector<std::string> expected = { line };
    if (c.reason)
        expected.insert(expected.begin(), c.reason);
    // Every line, empty ones too: the reason once, then the program's.
    EXPECT_EQ(unexpectedErrLines(demo), expected);
    EXPECT_EQ(demo.out(), "");
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramWithoutAUsableDisplay, everyOneOn(programs(), kUnusable),
    EveryProgramWithoutAUsableDisplay::testName);

// ---- arguments and closed standard descriptors ---------------------------------

// A closed descriptor would be taken by the X connection: the log line, or
// SFML's own message at start, would go into the X protocol stream.
struct Started {
    const char* name;
    Launch launch;
    bool stdoutOpen;
};
const std::vector<Started> kStarted = {
    { .name = "WithArguments",
        .launch = { .args = { "--help", "-v", "w", "--display=:99", "--fps=60", "" } },
        .stdoutOpen = true },
    { .name = "WithStdoutClosed", .launch = { .closedDescriptors = { 1 } }, .stdoutOpen = false },
    { .name = "WithStderrClosed", .launch = { .closedDescriptors = { 2 } }, .stdoutOpen = true },
    { .name = "WithAllThreeClosed",
        .launch = { .closedDescriptors = { 0, 1, 2 } },
        .stdoutOpen = false },
};

class EveryProgramStarted : public DesktopTest<std::tuple<Program, Started>> { };

TEST_P(EveryProgramStarted, ThusItRunsAnswersAndClosesWithStatus0)
{
    Demo demo = start(testCase().launch);
    const XWindow window = shownWindow(demo);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(answersKey(demo, window, 3, testCase().stdoutOpen));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(10s), exitedWith(0));
    if (testCase().stdoutOpen) {
        EXPECT_EQ(demo.out(), outputAfter(3));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , EveryProgramStarted, everyOneOn(programs(), kStarted), EveryProgramStarted::testName);

// ---- displays without OpenGL -------------------------------------------------

// SFML draws through GLX and would crash making its OpenGL context where the
// display has none; the program says so instead, before SFML starts.
struct WithoutGlx {
    const char* name;
    XServerOptions server;
    bool untrusted; // the program connects as an untrusted client
};
const std::vector<WithoutGlx> kWithoutGlx = {
    { .name = "OnAServerWithoutGlx",
        .server = { .extraArgs = { "-extension", "GLX" } },
        .untrusted = false },
    // As through `ssh -X` without ForwardX11Trusted: the server hides GLX.
    { .name = "AsAnUntrustedClient", .server = { .accessControl = true }, .untrusted = true },
};

class EveryProgramWithoutGlx : public DesktopTest<std::tuple<Program, WithoutGlx>> { };

TEST_P(EveryProgramWithoutGlx, FailsAtOnceSayingThatOpenGlIsNotAvailable)
{
    Launch launch;
    if (testCase().untrusted)
        launch.env = { "XAUTHORITY=" + server().untrustedAuthority() };
    Demo demo = start(launch);
    EXPECT_EQ(demo.wait(10s), exitedWith(EXIT_FAILURE));
    EXPECT_EQ(unexpectedErrLines(demo),
        std::vector {
            program().name + ": OpenGL (GLX) is not available on display " + server().display() });
    EXPECT_EQ(demo.framesPresented(), 0);
    EXPECT_EQ(demo.out(), "");
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramWithoutGlx, everyOneOn(programs(), kWithoutGlx),
    EveryProgramWithoutGlx::testName);

// nxagent, the X server of x2go's and NX's remote sessions, has GLX 1.2, and
// SFML needs 1.3: SFML 2.6 and later crash there, and under SFML 2.5.1 Xlib
// ends the program on an error to a request of Mesa's, in its own words. The
// program says so in its own before SFML starts.
struct OldGlx {
    const char* name;
    XServerOptions server;
};
const std::vector<OldGlx> kOldGlx = {
    { .name = "UnderNxagent", .server = { .kind = ServerKind::Nxagent } },
};

class EveryProgramWithAnOldGlx : public DesktopTest<std::tuple<Program, OldGlx>> { };

TEST_P(EveryProgramWithAnOldGlx, FailsAtOnceSayingWhichGlxSfmlNeeds)
{
    Demo demo = start();
    EXPECT_EQ(demo.wait(10s), exitedWith(EXIT_FAILURE));
    EXPECT_EQ(unexpectedErrLines(demo),
        std::vector { program().name + ": OpenGL (GLX) on display " + server().display()
            + " is version 1.2, which SFML cannot draw with" });
    EXPECT_EQ(demo.framesPresented(), 0);
    EXPECT_EQ(demo.out(), "");
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramWithAnOldGlx, everyOneOn(programs(), kOldGlx),
    EveryProgramWithAnOldGlx::testName);

// ---- a window manager's record on the root ------------------------------------

// SFML reads the check window that the root's record names, and Xlib ends
// the program where that window is gone. The program removes only such a
// dead record (see managers_records.hpp for each row).
class EveryProgramAfterTheRecord : public DesktopTest<std::tuple<Program, ManagersRecord>> { };

TEST_P(EveryProgramAfterTheRecord, RunsAndRemovesItOnlyIfItsWindowIsGone)
{
    desktop().setWindowManagerCheck(testCase().check);
    const std::optional<Desktop::Property> record = desktop().windowManagerRecord();
    Demo demo = start();
    if (testCase().server.onSecondScreen && sfmlIs25()) {
        EXPECT_EQ(demo.wait(), exitedWith(EXIT_FAILURE)) << demo.err();
    } else {
        const XWindow window = shownWindow(demo);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(answersKey(demo, window, 3));
        desktop().requestClose(window);
        EXPECT_EQ(demo.wait(), exitedWith(0));
    }
    EXPECT_EQ(desktop().windowManagerRecord(), testCase().removed ? std::nullopt : record);
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramAfterTheRecord, everyOneOn(programs(), kManagersRecords),
    EveryProgramAfterTheRecord::testName);

// ---- screens a user may have ------------------------------------------------

// A screen, and what X and SFML make of a window there.
struct Screen {
    const char* name;
    XServerOptions server;
    // X refuses SFML's window there, so the program ends at once with X's
    // error for this request.
    const char* refusedRequest = nullptr;
    bool refusedOnlyBySfml25 = false;
    // SFML 2.5.1 places the window off such a screen (see below).
    bool wide = false;
    // SFML could draw on no visual of the screen's depth: the program says
    // so before SFML tries (on Debian 12's Xvfb alone, where it is so only
    // there).
    bool noVisual = false;
    bool noVisualOnlyWithSfml25 = false;
    // Its window shows the program's pictures as they are drawn.
    bool pictures = false;
};
const std::vector<Screen> kScreens = {
    { .name = "OnAScreenSmallerThanItsWindow", .server = { .screen = "320x240x24" } },
    // Ten bits a channel, as on a deep-colour monitor: the window's visual has
    // other channel masks than at depth 24.
    { .name = "OnAThirtyBitScreen", .server = { .screen = "1280x1024x30" }, .pictures = true },
    // Two 1920 x 1080 monitors side by side, no window manager to place the
    // window: SFML places it itself.
    { .name = "OnAWideScreenWithoutAWindowManager",
        .server = { .screen = "3840x1080x24" },
        .wide = true },
    // SFML asks for 32 bits a pixel and takes the 32-bit visual that the
    // Composite extension adds, on which X refuses its window there.
    { .name = "OnASixteenBitScreen", .server = { .screen = "1280x1024x16" }, .noVisual = true },
    { .name = "OnAFifteenBitScreen", .server = { .screen = "1280x1024x15" }, .noVisual = true },
    // Without Composite the screen's own visuals are SFML's choice...
    { .name = "OnASixteenBitScreenWithoutComposite",
        .server = { .screen = "1280x1024x16", .extraArgs = { "-extension", "Composite" } } },
    // ... but Debian 12's Xvfb has no double-buffered one at 15 bits, where
    // SFML 2.5.1 would crash.
    { .name = "OnAFifteenBitScreenWithoutComposite",
        .server = { .screen = "1280x1024x15", .extraArgs = { "-extension", "Composite" } },
        .noVisual = true,
        .noVisualOnlyWithSfml25 = true },
    // SFML 2.5.1 picks its visual from every screen's, and the one it picks
    // may be screen 0's: X refuses a colormap of it on screen 1 (see BUGS
    // in the man pages). Later releases pick from the window's own screen.
    { .name = "OnTheSecondScreenOfTwo",
        .server = { .onSecondScreen = true },
        .refusedRequest = "X_CreateColormap",
        .refusedOnlyBySfml25 = true },
    // A second screen of another depth than the first: the program asks for
    // its own screen's visuals, and SFML 2.6 and later choose from them. A
    // sixteen-bit second screen has the 32-bit visual that Composite adds...
    { .name = "OnASixteenBitSecondScreen",
        .server = { .onSecondScreen = true, .secondScreen = "1280x1024x16" },
        .noVisual = true },
    // ... and without Composite its own visuals are SFML's, but for SFML
    // 2.5.1, which takes the first screen's best.
    { .name = "OnASixteenBitSecondScreenWithoutComposite",
        .server = { .extraArgs = { "-extension", "Composite" },
            .onSecondScreen = true,
            .secondScreen = "1280x1024x16" },
        .refusedRequest = "X_CreateColormap",
        .refusedOnlyBySfml25 = true },
    // A 24-bit screen after a sixteen-bit one is not asked: SFML decides.
    // SFML 2.5.1 takes the first screen's 32-bit visual, with Composite...
    { .name = "OnATwentyFourBitSecondScreenAfterASixteenBitOne",
        .server
        = { .screen = "1280x1024x16", .onSecondScreen = true, .secondScreen = "1280x1024x24" },
        .refusedRequest = "X_CreateColormap",
        .refusedOnlyBySfml25 = true },
    // ... and without it, the second screen's 24 bits, nearer to 32.
    { .name = "OnATwentyFourBitSecondScreenAfterASixteenBitOneWithoutComposite",
        .server = { .screen = "1280x1024x16",
            .extraArgs = { "-extension", "Composite" },
            .onSecondScreen = true,
            .secondScreen = "1280x1024x24" } },
};

class EveryProgramOnAScreen : public DesktopTest<std::tuple<Program, Screen>> { };

TEST_P(EveryProgramOnAScreen, ItRunsAnswersAndClosesOrFailsAtOnceSayingWhy)
{
    const Screen& screen = testCase();
    Demo demo = start();
    if (screen.noVisual && (!screen.noVisualOnlyWithSfml25 || sfmlIs25())) {
        EXPECT_EQ(demo.wait(10s), exitedWith(EXIT_FAILURE));
        const std::string& shape = screen.server.secondScreen.empty() ? screen.server.screen
                                                                      : screen.server.secondScreen;
        const std::string depth = shape.substr(shape.rfind('x') + 1);
        EXPECT_EQ(unexpectedErrLines(demo),
            std::vector { program().name + ": the display's depth (" + depth
                + " bits) has no visual that SFML can draw on" });
        EXPECT_EQ(demo.framesPresented(), 0);
        return;
    }
    if (screen.refusedRequest && (!screen.refusedOnlyBySfml25 || sfmlIs25())) {
        const ExitStatus status = demo.wait(10s);
        EXPECT_EQ(status, exitedWith(EXIT_FAILURE));
        const std::string err = demo.err();
        EXPECT_NE(err.find("BadMatch"), std::string::npos) << err;
        EXPECT_NE(err.find(screen.refusedRequest), std::string::npos) << err;
        EXPECT_EQ(demo.framesPresented(), 0);
        return;
    }
    const XWindow window = desktop().findWindow(program().title);
    ASSERT_NE(window, 0u) << demo.err();
    if (screen.wide && sfmlIs25()) {
        // SFML 2.5.1 centres it with the screen's width for both coordinates,
        // wholly below the screen, and its constructor waits for the window
        // to be seen, which it never is there (see BUGS in the man pages).
        // Any window manager puts it on screen; moved there, it goes on.
        EXPECT_EQ(desktop().position(window), std::make_pair(1670, 1670));
        desktop().move(window, 0, 0);
    } else if (screen.wide) {
        // 2.6 centres it on the screen, 3 puts it in the top-left corner.
        const auto [x, y] = desktop().position(window);
        EXPECT_TRUE(x >= 0 && y >= 0 && x + kWindowSize <= 3840 && y + kWindowSize <= 1080)
            << "at " << x << ", " << y;
    }
    EXPECT_TRUE(eventually([&] { return demo.framesPresented() > 0; }, 10s)) << demo.err();
    if (screen.pictures) {
        EXPECT_TRUE(showsAfter(demo, window, 0));
        EXPECT_TRUE(answersKey(demo, window, 1));
    } else {
        typeKey();
    }
    ASSERT_TRUE(demo.waitForLines(linesAfter(1)));
    desktop().requestClose(window);
    EXPECT_EQ(demo.wait(), exitedWith(0));
    EXPECT_EQ(demo.out(), outputAfter(1));
}

INSTANTIATE_TEST_SUITE_P(
    , EveryProgramOnAScreen, everyOneOn(programs(), kScreens), EveryProgramOnAScreen::testName);

// ---- a server that resets when its last client leaves ------------------------

// As under xvfb-run or xinit, where the program is the server's only client.
// A connection that met such a reset would make SFML abort; the program keeps
// its first connection open until SFML's own is. The race is lost most often
// on a busy machine, so the program and its server share one core with a busy
// loop (where a program that closed its first connection early lost it within
// four starts), and the program starts many times, each after the reset.
struct OnlyClient {
    const char* name;
    XServerOptions server;
};
const std::vector<OnlyClient> kOnlyClient = {
    { .name = "OfAServerThatResetsWhenItsLastClientLeaves", .server = { .resets = true } },
};

class EveryProgramAsTheOnlyClient : public DesktopTest<std::tuple<Program, OnlyClient>> { };

TEST_P(EveryProgramAsTheOnlyClient, ItStartsEveryTime)
{
    const BusyCore load({ server().pid() });
    for (int attempt = 1; attempt <= 20; ++attempt) {
        Demo demo = start();
        // No client of the test's own until the program has drawn a frame.
        eventually([&] { return demo.framesPresented() > 0 || !demo.running(); }, 20s);
        ASSERT_GT(demo.framesPresented(), 0) << "start " << attempt << ": " << demo.wait(0s) << "\n"
                                             << demo.err();
        const int generation = server().generation();
        {
            Desktop user(server());
            user.requestClose(user.findWindow(program().title));
            ASSERT_EQ(demo.wait(), exitedWith(0)) << "start " << attempt;
        } // the last client gone, the server resets
        // The next start waits for the reset's end, as a client that connects
        // meanwhile is closed with all the others, whatever it is.
        ASSERT_TRUE(eventually([&] { return server().generation() > generation; }, 20s))
            << "start " << attempt << ": the server did not reset";
    }
}

INSTANTIATE_TEST_SUITE_P(, EveryProgramAsTheOnlyClient, everyOneOn(programs(), kOnlyClient),
    EveryProgramAsTheOnlyClient::testName);

} // namespace
