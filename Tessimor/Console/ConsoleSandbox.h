#pragma once

#include <sys/types.h>

#include <ostream>

namespace tessimor {

// The web engine's sandbox cannot run as root. For root alone it is turned
// off, with one line on `out` saying so; for every other user it stays on,
// whatever the environment asked. Call before the application object exists.
void applyWebEngineSandboxPolicy(uid_t effectiveUser, std::ostream& out);

} // namespace tessimor
