#pragma once

#include "MessagesRoute.h"

#include <stdexcept>
#include <string>

namespace tessimor {

// A failure of the SMS route, with the one sentence the user reads.
class KdeConnectFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hands an SMS to KDE Connect's daemon on the session bus, for the phone the
// route names. The daemon is never started by the call: only a running
// daemon, its list of devices and the device's own answers count. Returns
// once the daemon accepted the request of a paired, reachable phone whose SMS
// plugin is loaded; throws KdeConnectFailure otherwise. Every failure before
// the request guarantees that nothing was handed over.
void sendThroughKdeConnect(const MessagesRoute& route, const std::string& phoneNumber, const std::string& body);

} // namespace tessimor
