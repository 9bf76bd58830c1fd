// The .deb as a user gets it: made by cpack from this build, installed with
// dpkg, each program started from its installed path, the menu entries,
// AppStream metadata, icons and man pages where desktops, software centres
// and man look for them, then removed.
// Needs root; skipped, with the reason, otherwise.
#include "demo.hpp"
#include "desktop.hpp"
#include "program.hpp"
#include "xserver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace harness;
namespace fs = std::filesystem;

namespace {

const char* const kPackage = "sfml-desktop-demos";

bool installed()
{
    const auto query = runCommand({ "/usr/bin/dpkg-query", "-W", "-f=${Status}", kPackage });
    return query.out.find("install ok installed") != std::string::npos;
}

// Installs the package for the length of a test and removes it again.
class InstalledPackage {
public:
    explicit InstalledPackage(const std::string& deb)
    {
        const auto install = runCommand({ "/usr/bin/dpkg", "-i", deb });
        ok = install.status.success();
        log = install.out + install.err;
    }
    ~InstalledPackage() { runCommand({ "/usr/bin/dpkg", "--purge", kPackage }); }
    bool ok;
    std::string log;
};

// A process's state letter and parent, from /proc; state "" once it is gone.
struct ProcessState {
    std::string state;
    pid_t parent = 0;
};
ProcessState stateOf(const fs::path& process)
{
    std::ifstream stat(process / "stat");
    std::string pid, name;
    ProcessState result;
    stat >> pid >> name >> result.state >> result.parent;
    return result;
}
bool running(pid_t pid)
{
    const std::string state = stateOf("/proc/" + std::to_string(pid)).state;
    return !state.empty() && state != "Z";
}

// The process running `binary`; 0 if none.
pid_t runningProcessOf(const std::string& binary)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != binary)
            continue;
        if (const auto state = stateOf(entry.path()).state; !state.empty() && state != "Z")
            return static_cast<pid_t>(std::stol(entry.path().filename()));
    }
    return 0;
}

// Started through its menu entry, as a desktop's menu starts it (dex, the
// freedesktop.org launcher): the programs that write lines run in a terminal,
// where the user sees them; the window comes up and closes on request.
void expectStartsFromItsMenuEntry(
    const Program& program, const std::string& entry, const XServer& server, Desktop& desktop)
{
    const std::string binary = "/usr/bin/" + program.name;
    const auto launcher
        = runCommand({ "/usr/bin/env", "DISPLAY=" + server.display(), "/usr/bin/dex", entry });
    ASSERT_TRUE(launcher.status.success()) << launcher.out << launcher.err;
    pid_t pid = 0;
    eventually([&] { return (pid = runningProcessOf(binary)) != 0; }, 20s);
    ASSERT_NE(pid, 0) << "nothing started from " << entry;
    const pid_t parent = stateOf("/proc/" + std::to_string(pid)).parent; // the terminal, if any
    const XWindow window = desktop.findWindow(program.title, 20s);
    EXPECT_NE(window, 0u) << "no window from " << entry;
    std::error_code error;
    const std::string out = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1", error);
    EXPECT_EQ(out.starts_with("/dev/pts/"), program.prints())
        << "standard output from the menu: " << out;
    if (window)
        desktop.requestClose(window);
    EXPECT_TRUE(eventually([&] { return !running(pid); }, 20s))
        << "still running after the close request";
    if (running(pid))
        kill(pid, SIGKILL);
    // A terminal ends with the program it ran.
    if (program.prints()) {
        EXPECT_TRUE(eventually([&] { return !running(parent); }, 20s)) << "the terminal stays";
        if (running(parent))
            kill(parent, SIGKILL);
    }
}

// The .deb made by cpack from this build, in `dir`; "" if none was made.
std::string buildDeb(const TempDir& dir, std::string& log)
{
    const auto cpack
        = runCommand({ CPACK_COMMAND, "-G", "DEB", "--config", CPACK_CONFIG, "-B", dir.path() });
    log = cpack.out + cpack.err;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().extension() == ".deb")
            return entry.path();
    return "";
}

// Why the package cannot be installed here; "" if it can.
std::string whyNotInstallable()
{
    if (geteuid() != 0)
        return "installing a package needs root; run the tests as root to check the .deb";
    if (installed())
        return std::string(kPackage) + " is already installed here; these tests install and "
            + "remove their own build and leave an installed one alone";
    return "";
}

TEST(Package, DependsOnTheSfmlItWasBuiltWithAndPassesLintian)
{
    const TempDir dir;
    std::string log;
    const std::string deb = buildDeb(dir, log);
    ASSERT_FALSE(deb.empty()) << log;
    // Runtime dependencies as dpkg-shlibdeps computed them; SFML's library
    // packages and sonames carry its major and minor version.
    const auto depends = runCommand({ "/usr/bin/dpkg-deb", "-f", deb, "Depends" });
    const std::string sfml = DEMO_SFML_SONAME_VERSION;
    for (const std::string& library : { "libsfml-graphics" + sfml, "libsfml-window" + sfml,
             "libsfml-system" + sfml, std::string("libxcb1"), std::string("libc6") })
        EXPECT_NE(depends.out.find(library), std::string::npos) << "Depends: " << depends.out;
    const auto lintian = runCommand({ "/usr/bin/lintian", "--fail-on", "error", deb });
    EXPECT_TRUE(lintian.status.success()) << lintian.out << lintian.err;
}

class InstalledProgram : public ::testing::TestWithParam<Program> { };

TEST_P(InstalledProgram, RunsFromItsPathAndItsMenuEntryAndIsDescribedWhereDesktopsLook)
{
    if (const std::string why = whyNotInstallable(); !why.empty())
        GTEST_SKIP() << why;
    const Program& program = GetParam();
    const TempDir dir;
    std::string log;
    const std::string deb = buildDeb(dir, log);
    ASSERT_FALSE(deb.empty()) << log;
    const InstalledPackage package(deb);
    ASSERT_TRUE(package.ok) << package.log;
    const std::string binary = "/usr/bin/" + program.name;

    // Debian's hardening; control-flow protection needs C runtime files
    // that Debian 12 does not build with it, so it is not asked for, nor
    // branch protection, which is arm64's (newer hardening-check asks).
    std::vector<std::string> check = { "/usr/bin/hardening-check", "--nocfprotection" };
    const auto usage = runCommand({ "/usr/bin/hardening-check", "--help" });
    if ((usage.out + usage.err).find("--nobranchprotection") != std::string::npos)
        check.emplace_back("--nobranchprotection");
    check.push_back(binary);
    const auto hardening = runCommand(check);
    EXPECT_TRUE(hardening.status.success()) << hardening.out << hardening.err;

    // It loads SFML's three libraries, XCB and its GLX part, and the C and
    // C++ runtimes, nothing else.
    const std::string sfml = DEMO_SFML_SONAME_VERSION;
    const auto dynamic = runCommand({ "/usr/bin/readelf", "-d", binary });
    const std::set<std::string> allowed = { "libsfml-graphics.so." + sfml,
        "libsfml-window.so." + sfml, "libsfml-system.so." + sfml, "libstdc++.so.6", "libm.so.6",
        "libgcc_s.so.1", "libc.so.6", "libxcb.so.1", "libxcb-glx.so.0" };
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto open = line.find("Shared library: ["); open != std::string::npos) {
            const std::string library = line.substr(open + 17, line.find(']') - open - 17);
            EXPECT_TRUE(allowed.count(library)) << "needs " << library;
        }

    const XServer server;
    Desktop desktop(server);
    {
        Demo demo(binary, { .display = server.display() });
        const XWindow window = desktop.findWindow(program.title);
        ASSERT_NE(window, 0u) << demo.err();
        EXPECT_EQ(desktop.size(window), std::make_pair(kWindowSize, kWindowSize));
        desktop.requestClose(window);
        EXPECT_EQ(demo.wait(), exitedWith(0));
    }

    const std::string entry = "/usr/share/applications/" + program.name + ".desktop";
    const auto validate = runCommand({ "/usr/bin/desktop-file-validate", entry });
    EXPECT_TRUE(validate.status.success()) << entry << ": " << validate.out << validate.err;
    expectStartsFromItsMenuEntry(program, entry, server, desktop);

    for (const std::string& size : program.iconSizes) {
        const std::string icon
            = "/usr/share/icons/hicolor/" + size + "x" + size + "/apps/" + program.name + ".png";
        EXPECT_TRUE(fs::exists(icon)) << "no " << icon;
    }

    // Software centres' metadata, named by its AppStream id. The project
    // has no homepage, so that one warning is expected.
    std::string id = program.name;
    std::ranges::replace(id, '-', '_');
    const std::string metainfo
        = "/usr/share/metainfo/org.sfml_desktop_demos." + id + ".metainfo.xml";
    EXPECT_TRUE(fs::exists(metainfo)) << metainfo;
    const auto appstream
        = runCommand({ "/usr/bin/appstreamcli", "validate", "--no-net", metainfo });
    std::istringstream findings(appstream.out + appstream.err);
    for (std::string line; std::getline(findings, line);)
        if (line.starts_with("E:")
            || (line.starts_with("W:") && !line.ends_with("url-homepage-missing")))
            ADD_FAILURE() << metainfo << ": " << line;

    const auto man = runCommand({ "/usr/bin/man", "-w", "6", program.name });
    EXPECT_EQ(man.out, "/usr/share/man/man6/" + program.name + ".6.gz\n") << man.err;
}

INSTANTIATE_TEST_SUITE_P(, InstalledProgram, ::testing::ValuesIn(programs()),
    [](const ::testing::TestParamInfo<Program>& row) { return row.param.testName; });

// A packager's rebuild: the source in two other folders, each built and
// packaged; the two .deb files are the same, byte for byte.
TEST(Package, TwoBuildsInTwoFoldersMakeTheSameDeb)
{
    const TempDir dir;
    std::string debs[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path source = dir.path() + "/source-" + std::to_string(i);
        fs::create_directory(source);
        // What a source package holds: not the builds or git's history.
        for (const auto& entry : fs::directory_iterator(PROJECT_SOURCE_DIR)) {
            const std::string name = entry.path().filename();
            if (name != ".git" && !name.starts_with("build"))
                fs::copy(entry.path(), source / name, fs::copy_options::recursive);
        }
        const std::string build = source / "build";
        for (const std::vector<std::string>& step : {
                 // As a distribution builds: optimised, with debug information
                 // (which names the folders it was built in), stripped by cpack.
                 std::vector<std::string> { CMAKE_COMMAND, "-S", source, "-B", build,
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo" },
                 std::vector<std::string> { CMAKE_COMMAND, "--build", build, "--parallel" },
                 std::vector<std::string> { CPACK_COMMAND, "-G", "DEB", "--config",
                     build + "/CPackConfig.cmake", "-B", build },
             }) {
            const auto result = runCommand(step, 240s);
            ASSERT_TRUE(result.status.success()) << step[1] << ": " << result.out << result.err;
        }
        for (const auto& entry : fs::directory_iterator(build))
            if (entry.path().extension() == ".deb")
                debs[i] = entry.path();
        ASSERT_FALSE(debs[i].empty());
    }
    const auto compare = runCommand({ "/usr/bin/cmp", debs[0], debs[1] });
    EXPECT_TRUE(compare.status.success()) << compare.out << compare.err;
}

} // namespace
