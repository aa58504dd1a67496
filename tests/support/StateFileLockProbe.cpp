// A second process that opens the bridge's state file in the data home given
// as its only argument, as a second copy of the application would. Exits 0
// when it could open it, 1 when it was refused.
#include "Bridge/MacBridgeStateFile.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    tessimor::PosixFileSystem fileSystem;
    tessimor::MacBridgeStateFile stateFile(fileSystem, argv[1]);
    return stateFile.open() ? 0 : 1;
}
