#pragma once

#include "Instant.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace tessimor {

// Time for the stores: the wall clock for what is stored and shown, and a
// sleep for the pauses between cycles.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Instant now() const = 0;
    // Suspends the caller for `duration` on a clock that keeps counting while
    // the computer is suspended, or until `cancellation` is requested, which
    // ends the sleep at once. The caller tells the two apart by its token.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token cancellation) = 0;

    // The bridge's "now": whole milliseconds since the Unix epoch, fraction dropped.
    int64_t nowMilliseconds() const { return now().millisecondsSinceUnixEpoch(); }
};

// The system's clocks. Sleeping needs the Qt event loop; it is measured on
// CLOCK_BOOTTIME, so the first pause that ends while the computer sleeps ends
// as soon as it wakes.
class SystemClock final : public Clock {
public:
    Instant now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token cancellation) override;
};

} // namespace tessimor
