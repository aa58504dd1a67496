#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// The name this computer gives itself when it pairs: the pretty host name the
// user chose, else the host name, else a fixed name.
struct ComputerName {
    ComputerName() = delete;

    static constexpr size_t characterLimit = 100; // user-perceived characters
    static constexpr std::string_view fallback = "Tessimor Mac";
    static constexpr std::string_view machineInfoPath = "/etc/machine-info";

    // The name, valid UTF-8 and at most `characterLimit` characters long.
    static std::string current(const std::filesystem::path& machineInfo = machineInfoPath);

    // The first name of `prettyName` and `hostName` that is not blank, or
    // `fallback`; invalid UTF-8 becomes U+FFFD, and the name is cut to
    // `characterLimit` characters, never inside a character.
    static std::string chosen(const std::optional<std::string>& prettyName, std::string_view hostName);

    // PRETTY_HOSTNAME of a machine-info file, whose lines are shell-style
    // assignments; nothing when it is not set.
    static std::optional<std::string> prettyHostname(std::string_view machineInfoText);
};

} // namespace tessimor
