#pragma once

#include <chrono>

namespace tessimor {

// A token bucket: at most `burst` events at once, then one more each time
// `interval` passes. Time is a monotonic count the caller reads and passes
// in, so the bound holds on any clock; time that seems to run backwards
// gives nothing back.
class RateBound {
public:
    RateBound(int burst, std::chrono::milliseconds interval);

    // Whether one more event may pass at `now`; one that passes spends a token.
    bool take(std::chrono::milliseconds now);

private:
    int burst_;
    std::chrono::milliseconds interval_;
    int tokens_;
    std::chrono::milliseconds refilledAt_{0};
    bool started_ = false;
};

} // namespace tessimor
