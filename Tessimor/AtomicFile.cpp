#include "AtomicFile.h"

#include "Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <vector>

namespace tessimor {
namespace {

std::filesystem::path folderOf(const std::filesystem::path& path)
{
    const auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A fresh hidden name beside the target, so that the rename stays inside one
// file system and a leftover can never be taken for the target itself.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target)
{
    return folderOf(target) / ("." + target.filename().string() + "." + Uuid::random().text() + ".tmp");
}

// Whether `name` is exactly a name `temporaryPathFor(target)` gives.
bool isTemporaryNameFor(const std::filesystem::path& target, std::string_view name)
{
    const std::string prefix = "." + target.filename().string() + ".";
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const auto uuidText = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto uuid = Uuid::parse(uuidText);
    return uuid && uuid->text() == uuidText;
}

// Writes every byte, continuing after short writes and interruptions.
bool writeAll(FileSystem& fileSystem, int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = fileSystem.write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

bool AtomicFile::write(FileSystem& fileSystem, const std::filesystem::path& target, std::string_view bytes)
{
    const auto temporary = temporaryPathFor(target);
    const int descriptor = fileSystem.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFileMode);
    if (descriptor < 0)
        return false;
    // The mode is set on the new file itself, before it has the target's name
    // (the umask may have narrowed it): a mode set by name after the rename
    // could reach whatever then holds that name.
    const bool flushed = fileSystem.fchmod(descriptor, privateFileMode) == 0 && writeAll(fileSystem, descriptor, bytes)
        && fileSystem.fsync(descriptor) == 0;
    // A failed close may lose written data, so it counts as a failed write; the
    // descriptor is released either way and must not be closed again.
    const bool closed = fileSystem.close(descriptor) == 0;
    if (!flushed || !closed || fileSystem.rename(temporary, target) != 0) {
        fileSystem.unlink(temporary);
        return false;
    }
    return PrivateFolder::sync(fileSystem, folderOf(target));
}

void AtomicFile::removeLeftovers(FileSystem& fileSystem, const std::filesystem::path& target)
{
    // Listed first and removed after, so that removing never disturbs the listing.
    std::vector<std::filesystem::path> leftovers;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folderOf(target), error), end; !error && entry != end;
         entry.increment(error)) {
        if (isTemporaryNameFor(target, entry->path().filename().string()))
            leftovers.push_back(entry->path());
    }
    for (const auto& leftover : leftovers)
        fileSystem.unlink(leftover);
}

} // namespace tessimor
