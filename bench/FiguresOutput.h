#pragma once

// Shared by the benchmarks' main(): the parts they measure print to standard output, where the
// figures must not be mixed in.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace bench {

// Sends standard output to /dev/null from here on and returns a copy of it for the figures;
// null when either fails.
inline FILE* figuresOutput()
{
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    return out && std::freopen("/dev/null", "w", stdout) ? out : nullptr;
}

// argv[index] as a count of at least 1, or fallback when it is not given.
inline int countArgument(int argc, char** argv, int index, int fallback)
{
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

} // namespace bench
