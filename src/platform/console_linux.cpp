#include "Console.h"

#include "CodePage.h"

namespace platform {

bool setConsoleOutputCodePage(unsigned codePage)
{
    return codePage == CodePageUtf8;
}

} // namespace platform
