#pragma once

#include "LedgerCoverage.h"
#include "SimulationSupport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessimor {

// What makes one world: its seed, and for a replay or a shrink, how many
// random steps it takes before its fault-free tail and which fault groups are off.
struct WorldSettings {
    uint64_t seed = 0;
    std::optional<int> steps; // chosen from the seed when not given
    std::array<bool, faultGroupCount> disabled{};
    bool trace = false; // prints every step as it happens
};

struct WorldResult {
    std::optional<std::string> violation;
    int plannedSteps = 0;
    int stepsRun = 0; // random steps and tail steps
    int failedAt = 0; // the step after which the violation was found; 0 in the tail or when none
    std::array<uint64_t, faultCount> faults{};
    uint64_t bridgeDeliveries = 0;
    uint64_t outboxDeliveries = 0;
    uint64_t processes = 0;
    LedgerCoverageCounts coverage;
};

// Runs the production stores through one world: a random stretch of user
// actions, service events, time and faults, then a fault-free tail in which
// the bridge settles every account, with the referee watching throughout.
// Needs a QCoreApplication. The same settings give the same world.
WorldResult runWorld(const WorldSettings& settings);

} // namespace tessimor
