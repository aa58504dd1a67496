// Instant: the bridge's whole milliseconds since the Unix epoch.
#include "Instant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace tessimor;

TEST(InstantMilliseconds, CountFromTheUnixEpochWithTheFractionDropped)
{
    struct Case {
        double secondsSinceReferenceDate;
        int64_t milliseconds;
    };
    // 2001-01-01 00:00:00 UTC is 978307200 s after the Unix epoch.
    const std::vector<Case> cases{
        {0, 978307200000},
        {1.2345, 978307201234},
        {1.9999, 978307201999},
        {725760000, 1704067200000}, // 2024-01-01 00:00:00 UTC
        {-978307200, 0},
        {-978307200.0009, 0}, // towards zero, not downwards
        {-978307201.5, -1500},
    };
    for (const auto& [seconds, milliseconds] : cases)
        EXPECT_EQ(Instant{seconds}.millisecondsSinceUnixEpoch(), milliseconds) << seconds;
}
