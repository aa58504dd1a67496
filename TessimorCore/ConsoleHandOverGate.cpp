/*
 * admit takes from the rate bound first and checks the text only when that succeeds. A draft is
 * tested with the draft rule, and every other kind with the pairing-code rule.
 */
#include "ConsoleHandOverGate.h"

#include "MacBridgeRules.h"

namespace tessimor {

ConsoleHandOverGate::Verdict ConsoleHandOverGate::admit(const ConsoleHandOver& handOver, std::chrono::milliseconds now)
{
    if (!bound_.take(now))
        return Verdict::tooMany;
    const bool valid = handOver.kind == ConsoleHandOver::draft ? ConsoleRules::isDraftBody(handOver.text)
                                                               : MacBridgeRules::isPairingCode(handOver.text);
    return valid ? Verdict::pass : Verdict::brokenRule;
}

} // namespace tessimor
