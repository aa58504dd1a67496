/*
 * Finds the user's settings file from XDG_CONFIG_HOME or HOME, and saves a route by creating its
 * folder first; the && skips the write when that step fails.
 */
#include "Messages/MessagesRouteFile.h"

#include "AtomicFile.h"

#include <cstdlib>

namespace tessimor {

std::optional<std::filesystem::path> MessagesRouteFile::userFile()
{
    return MessagesRoute::settingsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

bool MessagesRouteFile::save(FileSystem& fileSystem, const std::filesystem::path& file, const MessagesRoute& route)
{
    return PrivateFolder::create(fileSystem, file.parent_path())
        && AtomicFile::write(fileSystem, file, route.encoded());
}

} // namespace tessimor
