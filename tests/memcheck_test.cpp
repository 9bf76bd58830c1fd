// Each program under valgrind's memcheck for a few frames, with W releases
// and the close request: no invalid access, no use of uninitialised memory,
// no memory definitely lost, anywhere in the process (but for what a given
// SFML is known to leave behind, in harness/suppressions/). And so after
// each record on the root that is not one window, which the program's
// start-up reads, and on each way it refuses to start before SFML does.
#include "desktop_test.hpp"
#include "managers_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace harness;

namespace {

// valgrind, as a program's wrapper.
std::vector<std::string> memcheck()
{
    std::vector<std::string> valgrind = { "/usr/bin/valgrind", "--error-exitcode=99",
        "--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite" };
    if (const char* known = DEMO_LEAK_SUPPRESSIONS; *known != '\0')
        valgrind.push_back(std::string("--suppressions=") + known + ".supp");
    return valgrind;
}

class Memcheck : public DesktopTest<Program> { };

TEST_P(Memcheck, AFewFramesRunClean)
{
    // Three releases in drain 2, the close request in drain 5.
    const Script script = Script().at(2, releases(3)).capture({ 3 }).at(5, { closed() });
    Demo demo = start({ .script = script, .wrapper = memcheck(), .keepGlDriverLoaded = true });
    const ExitStatus status = demo.wait(240s);
    EXPECT_EQ(status, exitedWith(0)) << demo.err();
    EXPECT_NE(demo.err().find("ERROR SUMMARY: 0 errors"), std::string::npos) << demo.err();
    EXPECT_EQ(demo.framesPresented(), 6);
}

INSTANTIATE_TEST_SUITE_P(, Memcheck, ::testing::ValuesIn(programs()), Memcheck::testName);

class MemcheckAfterTheRecord : public DesktopTest<std::tuple<Program, ManagersRecord>> { };

TEST_P(MemcheckAfterTheRecord, RunsCleanAndRemovesItOnlyIfItsWindowIsGone)
{
    desktop().setWindowManagerCheck(testCase().check);
    const std::optional<Desktop::Property> record = desktop().windowManagerRecord();
    // The close request in drain 2.
    const Script script = Script().at(2, { closed() });
    Demo demo = start({ .script = script, .wrapper = memcheck(), .keepGlDriverLoaded = true });
    const ExitStatus status = demo.wait(240s);
    EXPECT_EQ(status, exitedWith(0)) << demo.err();
    EXPECT_NE(demo.err().find("ERROR SUMMARY: 0 errors"), std::string::npos) << demo.err();
    EXPECT_EQ(demo.framesPresented(), 3);
    EXPECT_EQ(desktop().windowManagerRecord(), testCase().removed ? std::nullopt : record);
}

INSTANTIATE_TEST_SUITE_P(, MemcheckAfterTheRecord, everyOneOn(programs(), malformedRecords()),
    MemcheckAfterTheRecord::testName);

// Each line the program says before SFML starts, under memcheck: a refusal
// closes what it opened and reads nothing out of bounds.
enum class Refusal : std::uint8_t { NoDisplayName, NoSuchScreen, NoGlx, AnOldGlx, TheDepth };
struct Refused {
    const char* name;
    Refusal how;
    std::optional<XServerOptions> server = XServerOptions {};
};
const std::vector<Refused> kRefused = {
    { .name = "WithDisplayUnset", .how = Refusal::NoDisplayName, .server = std::nullopt },
    { .name = "OnAScreenTheServerDoesNotHave", .how = Refusal::NoSuchScreen },
    { .name = "OnAServerWithoutGlx",
        .how = Refusal::NoGlx,
        .server = XServerOptions { .extraArgs = { "-extension", "GLX" } } },
    { .name = "UnderNxagent",
        .how = Refusal::AnOldGlx,
        .server = XServerOptions { .kind = ServerKind::Nxagent } },
    { .name = "OnASixteenBitScreen",
        .how = Refusal::TheDepth,
        .server = XServerOptions { .screen = "1280x1024x16" } },
};

class MemcheckRefusing : public DesktopTest<std::tuple<Program, Refused>> { };

TEST_P(MemcheckRefusing, SaysWhyAndEndsClean)
{
    Launch launch { .wrapper = memcheck() };
    std::string line = program().name + ": ";
    switch (testCase().how) {
    case Refusal::NoDisplayName:
        line += "cannot open a display: DISPLAY is not set or empty";
        break;
    case Refusal::NoSuchScreen:
        // Xvfb's one screen is screen 0.
        launch.display = server().display() + ".3";
        line += "cannot open display " + *launch.display + ": it has no screen 3";
        break;
    case Refusal::NoGlx:
        launch.display = server().display();
        line += "OpenGL (GLX) is not available on display " + server().display();
        break;
    case Refusal::AnOldGlx:
        launch.display = server().display();
        line += "OpenGL (GLX) on display " + server().display()
            + " is version 1.2, which SFML cannot draw with";
        break;
    case Refusal::TheDepth:
        launch.display = server().display();
        line += "the display's depth (16 bits) has no visual that SFML can draw on";
        break;
    }
    Demo demo(program().path, launch);
    const ExitStatus status = demo.wait(240s);
    EXPECT_EQ(status, exitedWith(EXIT_FAILURE)) << demo.err();
    EXPECT_NE(demo.err().find("\n" + line + "\n"), std::string::npos) << demo.err();
    EXPECT_NE(demo.err().find("ERROR SUMMARY: 0 errors"), std::string::npos) << demo.err();
    EXPECT_EQ(demo.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    , MemcheckRefusing, everyOneOn(programs(), kRefused), MemcheckRefusing::testName);

} // namespace
