#pragma once

#include <QDBusConnection>

#include <chrono>
#include <cstddef>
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
    // How long systemd-hostnamed may take to answer before the host name is
    // used instead, so that a stuck service cannot hold up start-up.
    static constexpr std::chrono::milliseconds hostnamedTimeout{1000};

    // The name, valid UTF-8 and at most `characterLimit` characters long. The
    // pretty name is the one systemd-hostnamed serves on `bus` (it reads and
    // writes the user's choice); without the bus or the service, or without an
    // answer within `hostnamedTimeout`, the host name is used.
    static std::string current(const QDBusConnection& bus = QDBusConnection::systemBus());

    // The first name of `prettyName` and `hostName` that is not blank, or
    // `fallback`; invalid UTF-8 becomes U+FFFD, and the name is cut to
    // `characterLimit` characters, never inside a character.
    static std::string chosen(const std::optional<std::string>& prettyName, std::string_view hostName);
};

} // namespace tessimor
