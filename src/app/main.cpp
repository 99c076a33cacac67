#include "shell/Arguments.h"
#include "app/StartModes.h"
#include "platform/Console.h"

int main(int argc, char** argv)
{
    // A client started by the launcher writes to the launcher's output, which may be a pipe
    // whose reader is gone long before the client ends; the hub, the journal and the logs may
    // meet a file-size limit. Each writer handles the failed write.
    platform::ignoreWriteSignals();
    saveArguments(argc, argv);
    return runModule();
}
