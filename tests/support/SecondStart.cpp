// A second start of the application, reduced to what main() does before
// anything else: hand the argument to the running instance and end. Exits 0
// when an instance took it, 1 when none runs.
#include "Platform/InstanceChannel.h"

int main(int argc, char** argv)
{
    using tessimor::InstanceChannel;
    return InstanceChannel::handOverToRunningInstance(InstanceChannel::handOverFor(argc, argv)) ? 0 : 1;
}
