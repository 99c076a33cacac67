// Runs a program that must not outlive the test that started it (an X server, say): the kernel
// sends it SIGTERM when its parent ends, however the parent ends.
// Usage: run_with_parent <program> [arguments...]
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        return 3;
    // The parent may have ended before the request took effect.
    if (getppid() != parent)
        return 4;
    execvp(argv[1], argv + 1);
    std::perror("run_with_parent");
    return 127;
}
