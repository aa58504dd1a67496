/*
 * Implements the token bucket declared in the header, refilling lazily on each take call.
 */
#include "RateBound.h"

#include <algorithm>

namespace tessimor {

RateBound::RateBound(int burst, std::chrono::milliseconds interval)
    : burst_(burst)
    , interval_(interval)
    , tokens_(burst)
{
}

bool RateBound::take(std::chrono::milliseconds now)
{
    if (!started_) {
        started_ = true;
        refilledAt_ = now;
    }
    if (now > refilledAt_) {
        // Integer division keeps only whole intervals. With burst 3, an interval of 1000 ms, 0
        // tokens and a refill at 0, a now of 2500 earns 2, leaves 2 tokens and moves the refill to
        // 2000, keeping the 500 ms remainder.
        const auto earned = (now - refilledAt_) / interval_;
        if (tokens_ + std::min<decltype(earned)>(earned, burst_) >= burst_) {
            tokens_ = burst_;
            refilledAt_ = now;
        } else {
            tokens_ += static_cast<int>(earned);
            refilledAt_ += earned * interval_;
        }
    }
    if (tokens_ == 0)
        return false;
    --tokens_;
    return true;
}

} // namespace tessimor
