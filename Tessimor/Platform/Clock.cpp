#include "Platform/Clock.h"

#include <QCoroTimer>

namespace tessimor {

Instant SystemClock::now() const
{
    return Instant::now();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

} // namespace tessimor
