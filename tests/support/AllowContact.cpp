// tessimor-allow-contact: allows contacts in the bridge's state file of a data
// home, as the Mac connection screen does, before Tessimor starts there. The
// demo and the tests of the whole application seed the contact their
// approved drafts go to with it. Fails while a Tessimor holds that data home.
//
// Usage: tessimor-allow-contact DATA_HOME ADDRESS...
#include "Bridge/MacBridgeStateFile.h"
#include "Platform/FileSystem.h"
#include "RecipientAddress.h"

#include <iostream>

using namespace tessimor;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: tessimor-allow-contact DATA_HOME ADDRESS...\n";
        return 2;
    }
    PosixFileSystem fileSystem;
    MacBridgeStateFile stateFile(fileSystem, std::filesystem::absolute(argv[1]));
    auto saved = stateFile.open();
    if (!saved) {
        std::cerr << "tessimor-allow-contact: cannot open the bridge's state file in " << argv[1] << "\n";
        return 1;
    }
    for (int index = 2; index < argc; ++index) {
        const auto address = RecipientAddress::normalized(argv[index], false);
        if (!address) {
            std::cerr << "tessimor-allow-contact: not a contact address: " << argv[index] << "\n";
            return 1;
        }
        saved->allowed.insert(*address);
    }
    if (!stateFile.save(*saved)) {
        std::cerr << "tessimor-allow-contact: cannot save the bridge's state file\n";
        return 1;
    }
    return 0;
}
