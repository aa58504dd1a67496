/*
 * Holds the printed name and the group of each fault and the name of each fault group, and looks
 * them up in both directions. `faultInfo` is indexed by the value of `Fault` and `groupNames` by
 * the value of `FaultGroup`, so both must list their entries in the order of those enums. The
 * names are what totals and replay commands print, and `faultGroupNamed` turns a `--without`
 * argument back into a group.
 */
#include "SimulationSupport.h"

namespace tessimor {
namespace {

struct FaultInfo {
    std::string_view name;
    FaultGroup group;
};

constexpr std::array<FaultInfo, faultCount> faultInfo{{
    {"disk-error", FaultGroup::disk},
    {"disk-short-write", FaultGroup::disk},
    {"crash", FaultGroup::crash},
    {"death-in-disk-call", FaultGroup::crash},
    {"death-in-messages", FaultGroup::crash},
    {"death-in-keychain", FaultGroup::crash},
    {"request-lost", FaultGroup::network},
    {"answer-lost", FaultGroup::network},
    {"request-timed-out", FaultGroup::network},
    {"http-401", FaultGroup::http},
    {"http-500", FaultGroup::http},
    {"http-redirect", FaultGroup::http},
    {"malformed-answer", FaultGroup::http},
    {"oversized-answer", FaultGroup::http},
    {"wrong-answer", FaultGroup::http},
    {"claim-repeated", FaultGroup::service},
    {"claim-other-account", FaultGroup::service},
    {"ack-refused", FaultGroup::service},
    {"credential-revoked", FaultGroup::service},
    {"keychain-failure", FaultGroup::keychain},
    {"messages-failure", FaultGroup::messages},
    {"messages-hang", FaultGroup::messages},
    {"notification-failure", FaultGroup::notifications},
    {"suspend", FaultGroup::clock},
    {"wall-clock-jump", FaultGroup::clock},
}};

constexpr std::array<std::string_view, faultGroupCount> groupNames{
    "disk", "crash", "network", "http", "service", "keychain", "messages", "notifications", "clock"};

} // namespace

std::string_view nameOf(Fault fault)
{
    // `fault` must be below `Fault::count`; the array is indexed without a check.
    return faultInfo[static_cast<size_t>(fault)].name;
}

std::string_view nameOf(FaultGroup group)
{
    return groupNames[static_cast<size_t>(group)];
}

FaultGroup groupOf(Fault fault)
{
    return faultInfo[static_cast<size_t>(fault)].group;
}

// A linear search over the nine group names; an unknown name gives `std::nullopt`, which makes
// `parse` reject the command line.
std::optional<FaultGroup> faultGroupNamed(std::string_view name)
{
    for (size_t index = 0; index < groupNames.size(); ++index)
        if (groupNames[index] == name)
            return static_cast<FaultGroup>(index);
    return std::nullopt;
}

} // namespace tessimor
