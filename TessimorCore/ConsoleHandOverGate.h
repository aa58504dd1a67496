#pragma once

#include "ConsoleRules.h"
#include "RateBound.h"

#include <chrono>

namespace tessimor {

// What the application takes from its console process. That process runs web
// content, so nothing it says is trusted: a hand-over passes only when it
// meets, again, the rule the console applies to the page's message (the draft
// rule or the pairing-code rule), and only a few pass in a short time, as a
// browser bounds the pop-ups a page may open. Every hand-over offered counts
// against the bound, refused or not.
class ConsoleHandOverGate {
public:
    static constexpr int burst = 5;
    static constexpr std::chrono::milliseconds interval{2000}; // one more after each

    enum class Verdict { pass, tooMany, brokenRule };

    // `now` is monotonic time.
    Verdict admit(const ConsoleHandOver& handOver, std::chrono::milliseconds now);

private:
    RateBound bound_{burst, interval};
};

} // namespace tessimor
