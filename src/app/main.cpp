#include "shell/Arguments.h"
#include "app/StartModes.h"
#include "platform/Console.h"

int main(int argc, char** argv)
{
    // A client started by the launcher writes to the launcher's output, which may be a pipe
    // whose reader is gone long before the client ends.
    platform::ignoreBrokenPipes();
    saveArguments(argc, argv);
    return runModule();
}
