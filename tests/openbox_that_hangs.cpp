// A stand-in for openbox as it hangs at its start under an emulator: it
// forks, and the child never exec's the command it was forked for but
// sleeps for ever, while the parent waits to hear from it over a pipe, as
// g_spawn waits to learn that its child's exec went well. Its arguments
// (openbox's) are taken and not used.
#include <unistd.h>

int main()
{
    int report[2];
    if (pipe(report) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(report[0]);
        for (;;)
            pause();
    }
    close(report[1]);
    char byte = 0;
    // Returns once the child has gone, and its end of the pipe with it.
    return read(report[0], &byte, 1) == 1 ? 0 : 1;
}
