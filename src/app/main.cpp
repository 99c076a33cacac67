#include "shell/Arguments.h"
#include "app/StartModes.h"

int main(int argc, char** argv)
{
    saveArguments(argc, argv);
    return runModule();
}
