#pragma once

#include <compare>
#include <cstdint>

namespace tessimor {

// A point in time as seconds (with fraction) since 2001-01-01 00:00:00 UTC,
// the form the outbox file writes. Not every value is finite: a record read
// from elsewhere may hold one that is not, and the rules check for that.
struct Instant {
    double secondsSinceReferenceDate = 0;

    static Instant now();
    static Instant distantPast();

    bool isFinite() const;
    // The bridge's form of time: whole milliseconds since the Unix epoch, the
    // fraction dropped. Only for a finite instant.
    int64_t millisecondsSinceUnixEpoch() const;
    Instant advanced(double seconds) const { return {secondsSinceReferenceDate + seconds}; }
    double secondsSince(Instant other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }

    bool operator==(const Instant&) const = default;
    auto operator<=>(const Instant&) const = default;
};

} // namespace tessimor
