#include "Instant.h"

#include <chrono>
#include <cmath>

namespace tessimor {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double referenceDateUnixSeconds = 978307200.0;

Instant Instant::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return {std::chrono::duration<double>(sinceEpoch).count() - referenceDateUnixSeconds};
}

Instant Instant::distantPast()
{
    // 0001-01-01, the far edge of any calendar this system shows.
    return {-63114076800.0};
}

bool Instant::isFinite() const
{
    return std::isfinite(secondsSinceReferenceDate);
}

int64_t Instant::millisecondsSinceUnixEpoch() const
{
    return static_cast<int64_t>(std::trunc((secondsSinceReferenceDate + referenceDateUnixSeconds) * 1000.0));
}

} // namespace tessimor
