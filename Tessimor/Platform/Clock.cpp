#include "Platform/Clock.h"

#include <QCoroTimer>

#include <cmath>

namespace tessimor {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double referenceDateUnixSeconds = 978307200.0;

int64_t Clock::nowMilliseconds() const
{
    return static_cast<int64_t>(std::trunc((now().secondsSinceReferenceDate + referenceDateUnixSeconds) * 1000.0));
}

Instant SystemClock::now() const
{
    return Instant::now();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

} // namespace tessimor
