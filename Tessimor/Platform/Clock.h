#pragma once

#include "Instant.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>

namespace tessimor {

// Time for the stores: the wall clock for what is stored and shown, and a
// monotonic sleep for the pauses between cycles.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Instant now() const = 0;
    // Suspends the caller for `duration` of monotonic time.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;

    // The bridge's "now": whole milliseconds since the Unix epoch, fraction dropped.
    int64_t nowMilliseconds() const { return now().millisecondsSinceUnixEpoch(); }
};

// The system's clocks; sleeping runs on a Qt timer, so it needs the event loop.
class SystemClock final : public Clock {
public:
    Instant now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
};

} // namespace tessimor
