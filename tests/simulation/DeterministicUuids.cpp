#include "DeterministicUuids.h"

#include "SimulationSupport.h"

namespace {

tessimor::Random identifiers(0);

} // namespace

// Takes the place of libuuid's function in the program that links this file.
extern "C" void uuid_generate_random(unsigned char* out)
{
    for (int half = 0; half < 2; ++half) {
        const uint64_t bits = identifiers.next();
        for (int byte = 0; byte < 8; ++byte)
            out[half * 8 + byte] = static_cast<unsigned char>(bits >> (8 * byte));
    }
    out[6] = static_cast<unsigned char>((out[6] & 0x0F) | 0x40); // version 4
    out[8] = static_cast<unsigned char>((out[8] & 0x3F) | 0x80); // RFC 4122 variant
}

namespace tessimor {

void seedIdentifiers(uint64_t seed)
{
    identifiers = Random(seed);
}

} // namespace tessimor
