#pragma once

#include <cstdint>

namespace tessimor {

// Identifiers the stores make (local drafts, temporary file names) come from
// the world's seed instead of the system's randomness, so that a replay shows
// the same ones: this file defines libuuid's uuid_generate_random, and so
// takes its place in every program that links it.
void seedIdentifiers(uint64_t seed);

} // namespace tessimor
