#pragma once

#include "MacBridgeRecords.h"

#include <functional>
#include <optional>

namespace tessimor {

// The case of the MacBridgeFailure that `operation` throws, or nothing.
inline std::optional<MacBridgeFailure::Case> failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const MacBridgeFailure& failure) {
        return failure.failureCase();
    }
    return std::nullopt;
}

} // namespace tessimor
