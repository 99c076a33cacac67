// Runs a program under a file-size limit, as `ulimit -f` does, with the file-size signal at its
// default, so only what the program itself does about it counts.
// Usage: file_size_limited <bytes> <output file | -> <program> [arguments...]
//        The program's standard output and standard error go to the output file (made empty
//        first), or stay as they are with "-". Exits 127 when the program cannot be started.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (std::strcmp(argv[2], "-") != 0) {
        const int output = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)
            return 2;
        ::close(output);
    }
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = std::strtoull(argv[1], nullptr, 10);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    ::execv(argv[3], argv + 3);
    std::perror(argv[3]);
    return 127;
}
