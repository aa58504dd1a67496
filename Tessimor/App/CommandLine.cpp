/*
 * Answers `--help` and `--version` from the arguments before the application does anything else.
 * `commandLineAnswer` scans every argument after the program name and returns the text to print.
 * When there is nothing to print, it returns no answer, and the caller goes on to start the
 * application or hand over.
 */
#include "CommandLine.h"

#include <string_view>

namespace tessimor {
namespace {

constexpr std::string_view help = "Usage: tessimor [URL]\n"
                                  "\n"
                                  "Starts Tessimor, the desktop companion of the Tessimor cloud service, or\n"
                                  "shows the window of the one already running for this user. A tessimor: URL,\n"
                                  "which the browser hands over after signing in, goes to the running Tessimor.\n"
                                  "\n"
                                  "Options:\n"
                                  "  -h, --help     show this help and exit\n"
                                  "      --version  show the version and exit\n";

} // namespace

std::optional<std::string> commandLineAnswer(int argc, const char* const* argv)
{
    // Any argument asks, as with other programs: `tessimor URL --help` helps too.
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--help" || argument == "-h")
            return std::string(help);
    }
    // This is a separate second pass, so help wins over version wherever each one stands:
    // `--version -h` prints the help.
    for (int index = 1; index < argc; ++index)
        if (std::string_view(argv[index]) == "--version")
            return std::string("tessimor " TESSIMOR_VERSION "\n");
    // With an argc of 1 or less, neither loop runs.
    return std::nullopt;
}

} // namespace tessimor
