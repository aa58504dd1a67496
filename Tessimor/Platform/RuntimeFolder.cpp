#include "Platform/RuntimeFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessimor {
namespace {

constexpr const char* variable = "XDG_RUNTIME_DIR";

RuntimeFolder refused(std::string problem)
{
    return {{}, std::move(problem)};
}

// The user's login name, or the user number where it has none usable in a path.
std::string userName()
{
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && *found->pw_name != '\0'
        && std::strchr(found->pw_name, '/') == nullptr)
        return found->pw_name;
    return std::to_string(::geteuid());
}

// Named as the user's text shows it: the folder, and where its name came from.
std::string described(const std::filesystem::path& folder, bool fromVariable)
{
    return "the runtime folder " + folder.string() + (fromVariable ? std::string(" (") + variable + ")" : "");
}

RuntimeFolder checked(const std::filesystem::path& folder, bool fromVariable)
{
    struct stat status { };
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return refused(described(folder, fromVariable)
                + " does not exist; log in again, or set XDG_RUNTIME_DIR to this user's runtime folder.");
        return refused(described(folder, fromVariable) + " cannot be used: " + std::strerror(errno) + ".");
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return refused(described(folder, fromVariable)
            + " is not this user's private folder: it must be a folder (not a link) owned by this user that no one "
              "else can open (mode 0700).");
    return {folder, {}};
}

} // namespace

RuntimeFolder RuntimeFolder::find()
{
    const char* value = std::getenv(variable);
    return check(value && *value ? std::optional<std::string>(value) : std::nullopt, "/tmp");
}

RuntimeFolder RuntimeFolder::check(const std::optional<std::string>& named, const std::filesystem::path& fallbackParent)
{
    if (named) {
        // A relative path would put the socket and its lock wherever the
        // process happens to run, where others may be listening.
        if (!std::filesystem::path(*named).is_absolute())
            return refused("the runtime folder \"" + *named + "\" (" + variable + ") is not an absolute path.");
        return checked(*named, true);
    }
    // Made as a login manager makes XDG_RUNTIME_DIR; a folder already there
    // (perhaps someone else's) is checked like any other.
    const auto folder = fallbackParent / ("runtime-" + userName());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return refused(described(folder, false) + " cannot be made: " + std::strerror(errno) + ".");
    return checked(folder, false);
}

} // namespace tessimor
