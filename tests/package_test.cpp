// The Debian package as a user gets it: the .deb built from this tree's
// source package (tools/source-package, by the case package-build that sets
// these cases up), installed with dpkg into a throwaway root, each program
// started from its installed path, the menu entries, AppStream metadata,
// icons and man pages where desktops, software centres and man look for
// them, then purged; and two builds of the source package are the same.
// Installing needs root (a mount namespace of its own); skipped, with the
// reason, otherwise. This machine's own dpkg database and files never change.
#include "demo.hpp"
#include "desktop.hpp"
#include "program.hpp"
#include "xserver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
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

// This test process's own copy of the machine, for the rest of its life: in
// a mount namespace of its own, / becomes an overlay of the machine's root
// whose writes go to a tmpfs, with the kernel's file systems (/proc, /sys,
// /dev), /tmp (where the tests' X servers and files are) and the source and
// build folders bound in as they are. What dpkg installs and purges there
// stays there; the namespace and its mounts end with the process.
class ThrowawayRoot {
public:
    ThrowawayRoot()
    {
        const auto fail = [](const std::string& what) {
            throw std::runtime_error("throwaway root: " + what + ": " + std::strerror(errno));
        };
        if (unshare(CLONE_NEWNS) != 0)
            fail("unshare");
        // The layers' tmpfs goes on a folder of the build, the same for every
        // case: each mounts its own there, in its own namespace, and the
        // folder stays empty outside (one under /tmp could not be removed
        // while this process has its mount on it).
        const std::string layers = PROJECT_BINARY_DIR "/throwaway-root";
        fs::create_directories(layers);
        // Nothing mounted from here on reaches another namespace: / is made
        // private; in a chroot, where / is no mount (as in the roots of
        // tools/test-on-debian), the layers' folder becomes a private mount.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            if (errno != EINVAL
                || mount(layers.c_str(), layers.c_str(), nullptr, MS_BIND, nullptr) != 0
                || mount(nullptr, layers.c_str(), nullptr, MS_PRIVATE, nullptr) != 0)
                fail("private mounts");
        }
        if (mount("tmpfs", layers.c_str(), "tmpfs", 0, nullptr) != 0)
            fail("tmpfs");
        const std::string root = layers + "/root";
        for (const char* dir : { "/upper", "/work", "/root" })
            fs::create_directory(layers + dir);
        const std::string options
            = "lowerdir=/,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
        if (mount("overlay", root.c_str(), "overlay", 0, options.c_str()) != 0)
            fail("overlay");
        for (const auto& [dir, flags] : std::vector<std::pair<std::string, unsigned long>> {
                 { "/proc", MS_REC }, { "/sys", MS_REC }, { "/dev", MS_REC }, { "/tmp", 0 },
                 // Without what is mounted below them: this root's own layers.
                 { PROJECT_SOURCE_DIR, 0 }, { PROJECT_BINARY_DIR, 0 } })
            if (mount(dir.c_str(), (root + dir).c_str(), nullptr, MS_BIND | flags, nullptr) != 0)
                fail("bind " + dir);
        const fs::path cwd = fs::current_path();
        if (chroot(root.c_str()) != 0)
            fail("chroot");
        fs::current_path(cwd);
    }
    ThrowawayRoot(const ThrowawayRoot&) = delete;
    ThrowawayRoot& operator=(const ThrowawayRoot&) = delete;
};

// Installs the package for the length of a test and purges it again.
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

// The .deb of the source package, as the case package-build made it in
// PACKAGE_DIR; "" if there is none.
std::string builtDeb()
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PACKAGE_DIR, error)) {
        const std::string name = entry.path().filename();
        if (name.starts_with(std::string(kPackage) + "_") && name.ends_with(".deb"))
            return entry.path();
    }
    return "";
}
const char* const kNoDeb = "no " PACKAGE_DIR "/*.deb: the case package-build makes it";

// Why the package cannot be installed here; "" if it can.
std::string whyNotInstallable()
{
    if (geteuid() != 0)
        return "a throwaway root to install the package into needs root (a mount namespace); "
               "run the tests as root to check the .deb";
    return "";
}

TEST(Package, DependsOnTheSfmlItWasBuiltWithAndPassesLintian)
{
    const std::string deb = builtDeb();
    ASSERT_FALSE(deb.empty()) << kNoDeb;
    // Runtime dependencies as dpkg-shlibdeps computed them; SFML's library
    // packages and sonames carry its major and minor version.
    const auto depends = runCommand({ "/usr/bin/dpkg-deb", "-f", deb, "Depends" });
    const std::string sfml = DEMO_SFML_SONAME_VERSION;
    for (const std::string& library :
        { "libsfml-graphics" + sfml, "libsfml-window" + sfml, "libsfml-system" + sfml,
            std::string("libxcb1"), std::string("libxcb-glx0"), std::string("libc6") })
        EXPECT_NE(depends.out.find(library), std::string::npos) << "Depends: " << depends.out;
    const auto lintian = runCommand({ "/usr/bin/lintian", "--fail-on", "error,warning", deb });
    EXPECT_TRUE(lintian.status.success()) << lintian.out << lintian.err;
}

class InstalledProgram : public ::testing::TestWithParam<Program> { };

TEST_P(InstalledProgram, RunsFromItsPathAndItsMenuEntryAndIsDescribedWhereDesktopsLook)
{
    if (const std::string why = whyNotInstallable(); !why.empty())
        GTEST_SKIP() << why;
    const Program& program = GetParam();
    const std::string deb = builtDeb();
    ASSERT_FALSE(deb.empty()) << kNoDeb;
    const ThrowawayRoot root;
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
    // Every check must say yes, but one: where each fortifiable call of a
    // program is proven in bounds when it is compiled (a read into an array
    // of known size), the compiler calls the plain function, and
    // hardening-check, which looks for the checked ones, says "only
    // unprotected functions found" of a build that asked for fortify.
    std::istringstream verdicts(hardening.out);
    for (std::string line; std::getline(verdicts, line);)
        if (line.find(": no") != std::string::npos && !line.ends_with("(ignored)")
            && line != " Fortify Source functions: no, only unprotected functions found!")
            ADD_FAILURE() << binary << ":" << line << "\n" << hardening.out << hardening.err;
    EXPECT_FALSE(hardening.out.empty()) << hardening.err;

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

    // Software centres' metadata, named by its AppStream id: no error, no
    // warning.
    std::string id = program.name;
    std::ranges::replace(id, '-', '_');
    const std::string metainfo
        = "/usr/share/metainfo/org.sfml_desktop_demos." + id + ".metainfo.xml";
    EXPECT_TRUE(fs::exists(metainfo)) << metainfo;
    const auto appstream
        = runCommand({ "/usr/bin/appstreamcli", "validate", "--no-net", metainfo });
    std::istringstream findings(appstream.out + appstream.err);
    for (std::string line; std::getline(findings, line);)
        if (line.starts_with("E:") || line.starts_with("W:"))
            ADD_FAILURE() << metainfo << ": " << line;

    const auto man = runCommand({ "/usr/bin/man", "-w", "1", program.name });
    EXPECT_EQ(man.out, "/usr/share/man/man1/" + program.name + ".1.gz\n") << man.err;
}

INSTANTIATE_TEST_SUITE_P(, InstalledProgram, ::testing::ValuesIn(programs()),
    [](const ::testing::TestParamInfo<Program>& row) { return row.param.testName; });

// Installed and purged in a throwaway root, the package leaves none of its
// files behind, nor its entry in dpkg's database.
TEST(Package, PurgeLeavesNothingBehind)
{
    if (const std::string why = whyNotInstallable(); !why.empty())
        GTEST_SKIP() << why;
    const std::string deb = builtDeb();
    ASSERT_FALSE(deb.empty()) << kNoDeb;
    const ThrowawayRoot root;
    const auto install = runCommand({ "/usr/bin/dpkg", "-i", deb });
    ASSERT_TRUE(install.status.success()) << install.out << install.err;
    ASSERT_TRUE(installed());
    // Its own files: what it lists that is not a folder other packages share.
    std::vector<std::string> files;
    std::istringstream listed(runCommand({ "/usr/bin/dpkg", "-L", kPackage }).out);
    for (std::string path; std::getline(listed, path);)
        if (!fs::is_directory(path))
            files.push_back(path);
    EXPECT_FALSE(files.empty());
    const auto purge = runCommand({ "/usr/bin/dpkg", "--purge", kPackage });
    ASSERT_TRUE(purge.status.success()) << purge.out << purge.err;
    for (const std::string& file : files)
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file << " is left after the purge";
    const auto query = runCommand({ "/usr/bin/dpkg-query", "-W", "-f=${Status}", kPackage });
    EXPECT_FALSE(query.status.success()) << "dpkg still knows it: " << query.out;
}

// A rebuild, as Debian's reproducible-builds checks make one: the source
// package built twice, in two folders of different names and depths, with
// another umask, time zone, locale and number of jobs; every .deb of the two
// builds is the same, byte for byte.
TEST(Package, TwoBuildsOfTheSourcePackageAreTheSame)
{
    const TempDir dir;
    const std::string builds[2] = { dir.path() + "/first", dir.path() + "/second/build/here" };
    const std::vector<std::string> variations[2] = {
        { "umask 022", "TZ=UTC", "LC_ALL=C.UTF-8", "DEMOS_JOBS=1" },
        { "umask 002", "TZ=Asia/Tokyo", "LC_ALL=C", "DEMOS_JOBS=4" },
    };
    for (int i = 0; i < 2; ++i) {
        const auto& v = variations[i];
        const auto build
            = runCommand({ "/bin/sh", "-c", v[0] + R"( && exec "$0" "$@")", "/usr/bin/env",
                             "DEB_BUILD_OPTIONS=nocheck", v[1], v[2], v[3],
                             std::string(PROJECT_SOURCE_DIR) + "/tools/source-package", builds[i] },
                300s);
        ASSERT_TRUE(build.status.success()) << builds[i] << ": " << build.out << build.err;
    }
    std::set<std::string> debs;
    for (const auto& entry : fs::directory_iterator(builds[0]))
        if (entry.path().extension() == ".deb")
            debs.insert(entry.path().filename());
    EXPECT_EQ(debs.size(), 2u) << "the package and its debug symbols";
    for (const std::string& deb : debs) {
        const auto compare
            = runCommand({ "/usr/bin/cmp", builds[0] + "/" + deb, builds[1] + "/" + deb });
        EXPECT_TRUE(compare.status.success()) << deb << ": " << compare.out << compare.err;
    }
}

} // namespace
