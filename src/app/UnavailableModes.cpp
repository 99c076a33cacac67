#include "app/StartModes.h"

#include <cstdio>

// Modes whose windows and probes are not part of this build yet.

namespace {

int unavailable(const char* mode)
{
    std::fprintf(stderr, "tarn: the start mode \"%s\" is not available in this build\n", mode);
    return 1;
}

} // namespace

int runOpenChromeUrlModule()
{
    return unavailable("openChromeUrl");
}

int runHtmToPdfViewerModule()
{
    return unavailable("htmToPdfViewer");
}
