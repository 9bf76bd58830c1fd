// run-command-check: runs the command that builds and starts a demo program,
// as a newcomer types it (tools/run PROGRAM), under a private X server, and
// checks what they would see: the program's window with its title and first
// picture; a close request then ends the command with status 0.
//   run-command-check PROGRAM COMMAND [ARGUMENT...]
// Exit status 0 if all holds; otherwise 1, with what went wrong on stderr.
#include "desktop.hpp"
#include "program.hpp"
#include "xserver.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace harness;

namespace {

int fails(const std::string& what, const std::string& log)
{
    std::cerr << "run-command-check: " << what << "\n--- the command's output:\n" << log;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const Program* shown = nullptr;
    for (const Program& p : programs())
        if (argc >= 3 && argv[1] == p.name)
            shown = &p;
    if (!shown) {
        std::cerr << "usage: run-command-check PROGRAM COMMAND...\n  PROGRAM:";
        for (const Program& p : programs())
            std::cerr << " " << p.name;
        std::cerr << "\n";
        return 2;
    }

    const XServer server;
    Desktop desktop(server);
    const TempDir dir;
    Spawn spawn { .argv = { argv + 2, argv + argc },
        .env = environmentWith({ "DISPLAY=" + server.display() }),
        .outPath = dir.path() + "/out",
        .errPath = dir.path() + "/err" };
    Child command(spawn);
    auto log = [&] {
        std::ostringstream text;
        text << std::ifstream(spawn.outPath).rdbuf() << std::ifstream(spawn.errPath).rdbuf();
        return text.str();
    };

    // The command builds the program first: give it time.
    const XWindow window = desktop.findWindow(shown->title, 600s);
    if (!window)
        return fails("no window titled \"" + shown->title + "\" appeared", log());
    const auto right = [&](const Image& i) { return shown->shows.shownAfter(i, 0); };
    if (!right(desktop.captureWhen(window, right)))
        return fails("the window does not show the program's picture", log());
    desktop.requestClose(window);
    const ExitStatus status = command.wait(20s);
    if (!status.success()) {
        std::ostringstream text;
        text << "after the close request: " << status;
        return fails(text.str(), log());
    }
    std::cout << "run-command-check: " << shown->name << ": window \"" << shown->title
              << "\", picture right, closed with status 0\n";
    return 0;
}
