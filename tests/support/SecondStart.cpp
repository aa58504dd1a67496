// A second start of the application, reduced to what main() does before
// anything else: hand the argument to the running instance and end. Exits 0
// when an instance took it, 1 when none runs, 2 without a usable runtime folder.
#include "Platform/InstanceChannel.h"
#include "Platform/RuntimeFolder.h"

int main(int argc, char** argv)
{
    using namespace tessimor;
    const auto runtime = RuntimeFolder::find();
    if (runtime.path.empty())
        return 2;
    return InstanceChannel::handOverToRunningInstance(
               InstanceChannel::handOverFor(argc, argv), InstanceChannel::socketPathIn(runtime.path))
        ? 0
        : 1;
}
