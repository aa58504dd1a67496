#pragma once

#include <chrono>
#include <thread>

namespace tessimor {

// Waits, for at most ten seconds, for something that a separate process
// does, such as a D-Bus service taking its name; not a time rule of the system.
template <typename Condition>
bool eventually(Condition condition)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace tessimor
