#pragma once

#include "MessagesRoute.h"
#include "Platform/FileSystem.h"

#include <filesystem>
#include <optional>

namespace tessimor {

// The application's side of the Linux Messages' settings file: it writes the
// route the user chose, which the runner reads at its next call.
struct MessagesRouteFile {
    MessagesRouteFile() = delete;

    // TessimorMessages/settings.json in this user's XDG config home, by the
    // rule the runner follows; nothing when there is no config home.
    static std::optional<std::filesystem::path> userFile();

    // Writes the route atomically: the folder is made 0700 and the file 0600,
    // and at every moment the file holds the previous route or the new one.
    // False when a step failed.
    static bool save(FileSystem& fileSystem, const std::filesystem::path& file, const MessagesRoute& route);
};

} // namespace tessimor
