/*
 * Accepts only UTF-8 as the console output code page, and ignores the signals that failed writes
 * raise.
 */
#include "Console.h"

#include "CodePage.h"

#include <csignal>

namespace platform {

bool setConsoleOutputCodePage(unsigned codePage)
{
    return codePage == CodePageUtf8;
}

void ignoreWriteSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace platform
