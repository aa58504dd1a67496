#pragma once

#include <chrono>
#include <thread>

namespace tessimor {

// Waits, for at most `time`, for something that a separate process does, such
// as a D-Bus service taking its name or a window appearing; not a time rule of
// the system.
template <typename Condition>
bool within(std::chrono::milliseconds time, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The same for at most ten seconds.
template <typename Condition>
bool eventually(Condition condition)
{
    return within(std::chrono::seconds(10), condition);
}

} // namespace tessimor
