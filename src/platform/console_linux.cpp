#include "Console.h"

#include "CodePage.h"

#include <csignal>

namespace platform {

bool setConsoleOutputCodePage(unsigned codePage)
{
    return codePage == CodePageUtf8;
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
