#pragma once

#include <optional>
#include <string>

namespace tessimor {

// What `tessimor` answers itself on standard output, as a command-line program
// does, before it looks for a running instance: `--help` and `--version` are
// never handed over as a `tessimor:` URL. Nothing when the arguments start the
// application or reach the running one (no argument, or a URL it checks itself).
std::optional<std::string> commandLineAnswer(int argc, const char* const* argv);

} // namespace tessimor
