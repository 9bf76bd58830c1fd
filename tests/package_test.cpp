// The .deb as a user gets it: made by cpack from this build, installed with
// dpkg, each program started from its installed path, the menu entries,
// AppStream metadata, icons and man pages where desktops, software centres
// and man look for them, then removed.
// Needs root; skipped, with the reason, otherwise.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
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

TEST(Package, InstallsRunsAndRemovesCleanly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a package needs root; run the tests as root to check the .deb";
    if (installed())
        GTEST_SKIP() << kPackage
                     << " is already installed here; this test installs and removes its "
                     << "own build and leaves an installed one alone";

    const TempDir dir;
    const auto cpack
        = runCommand({ CPACK_COMMAND, "-G", "DEB", "--config", CPACK_CONFIG, "-B", dir.path() });
    ASSERT_TRUE(cpack.status.success()) << cpack.out << cpack.err;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().extension() == ".deb")
            deb = entry.path();
    ASSERT_FALSE(deb.empty()) << cpack.out;

    // Runtime dependencies as dpkg-shlibdeps computed them.
    const auto depends = runCommand({ "/usr/bin/dpkg-deb", "-f", deb, "Depends" });
    // SFML's library packages and sonames carry its major and minor version.
    const std::string sfml = DEMO_SFML_SONAME_VERSION;
    for (const std::string& library : { "libsfml-graphics" + sfml, "libsfml-window" + sfml,
             "libsfml-system" + sfml, std::string("libc6") })
        EXPECT_NE(depends.out.find(library), std::string::npos) << "Depends: " << depends.out;

    const auto lintian = runCommand({ "/usr/bin/lintian", "--fail-on", "error", deb });
    EXPECT_TRUE(lintian.status.success()) << lintian.out << lintian.err;

    const InstalledPackage package(deb);
    ASSERT_TRUE(package.ok) << package.log;

    const XServer server;
    Desktop desktop(server);
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const std::string binary = std::string("/usr/bin/") + program.name;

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

        // It loads SFML's three libraries and the C and C++ runtimes, nothing else.
        const auto dynamic = runCommand({ "/usr/bin/readelf", "-d", binary });
        const std::set<std::string> allowed = { "libsfml-graphics.so." + sfml,
            "libsfml-window.so." + sfml, "libsfml-system.so." + sfml, "libstdc++.so.6", "libm.so.6",
            "libgcc_s.so.1", "libc.so.6" };
        std::istringstream lines(dynamic.out);
        for (std::string line; std::getline(lines, line);)
            if (const auto open = line.find("Shared library: ["); open != std::string::npos) {
                const std::string library = line.substr(open + 17, line.find(']') - open - 17);
                EXPECT_TRUE(allowed.count(library)) << "needs " << library;
            }

        Demo demo(binary, { .display = server.display(), .script = {}, .args = {} });
        const XWindow window = desktop.findWindow(program.title);
        ASSERT_NE(window, 0u) << demo.err();
        EXPECT_EQ(desktop.size(window), std::make_pair(kWindowSize, kWindowSize));
        desktop.requestClose(window);
        EXPECT_EQ(demo.wait(), exitedWith(0));

        const std::string entry
            = std::string("/usr/share/applications/") + program.name + ".desktop";
        const auto validate = runCommand({ "/usr/bin/desktop-file-validate", entry });
        EXPECT_TRUE(validate.status.success()) << entry << ": " << validate.out << validate.err;
        for (const char* size :
            { "16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256" })
            EXPECT_TRUE(fs::exists(
                std::string("/usr/share/icons/hicolor/") + size + "/apps/" + program.name + ".png"))
                << "no " << size << " icon";

        // Software centres' metadata, named by its AppStream id. The project
        // has no homepage, so that one warning is expected.
        std::string id = program.name;
        std::ranges::replace(id, '-', '_');
        const std::string metainfo
            = "/usr/share/metainfo/org.sfml_desktop_demos." + id + ".metainfo.xml";
        const auto appstream
            = runCommand({ "/usr/bin/appstreamcli", "validate", "--no-net", metainfo });
        std::istringstream findings(appstream.out + appstream.err);
        for (std::string line; std::getline(findings, line);)
            if (line.starts_with("E:")
                || (line.starts_with("W:") && !line.ends_with("url-homepage-missing")))
                ADD_FAILURE() << metainfo << ": " << line;
        EXPECT_TRUE(fs::exists(metainfo)) << metainfo;

        const auto man = runCommand({ "/usr/bin/man", "-w", "6", program.name });
        EXPECT_EQ(man.out, std::string("/usr/share/man/man6/") + program.name + ".6.gz\n")
            << man.err;
    }
}

} // namespace
