#pragma once

#include <sys/types.h>

#include <ostream>

namespace tessimor {

// The web engine reads switches from the environment that would weaken it:
// a DevTools server open to every local user, the sandbox off, certificates
// not checked. Removes every variable the engine reads (those whose names
// begin with "QTWEBENGINE"), so that the engine runs as this process sets it.
// Call before the application object exists.
void clearWebEngineEnvironment();

// The web engine writes its whole configuration to standard error at every
// start, at Qt's info level, and the application shows that as the console's
// log. Keeps to the engine's warnings and errors (its own info lines are that
// configuration, and a note for root that the sandbox rule below says better);
// the user's QT_LOGGING_RULES still overrides this. Call before the engine starts.
void quietWebEngineLog();

// The web engine's sandbox cannot run as root. For root alone it is turned
// off, with one line on `out` saying so; for every other user it stays on,
// whatever the environment asked. Call before the application object exists.
void applyWebEngineSandboxPolicy(uid_t effectiveUser, std::ostream& out);

} // namespace tessimor
