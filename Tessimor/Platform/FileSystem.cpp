#include "Platform/FileSystem.h"

#include "JsonReader.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tessimor {
namespace {

std::filesystem::path folderOf(const std::filesystem::path& path)
{
    const auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

} // namespace

int PosixFileSystem::open(const std::filesystem::path& path, int flags, mode_t mode)
{
    return ::open(path.c_str(), flags, mode);
}

ssize_t PosixFileSystem::write(int descriptor, const void* bytes, size_t count)
{
    return ::write(descriptor, bytes, count);
}

int PosixFileSystem::fsync(int descriptor)
{
    return ::fsync(descriptor);
}

int PosixFileSystem::close(int descriptor)
{
    return ::close(descriptor);
}

int PosixFileSystem::fchmod(int descriptor, mode_t mode)
{
    return ::fchmod(descriptor, mode);
}

int PosixFileSystem::fstat(int descriptor, struct stat& status)
{
    return ::fstat(descriptor, &status);
}

int PosixFileSystem::mkdir(const std::filesystem::path& path, mode_t mode)
{
    return ::mkdir(path.c_str(), mode);
}

int PosixFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::rename(from.c_str(), to.c_str());
}

int PosixFileSystem::unlink(const std::filesystem::path& path)
{
    return ::unlink(path.c_str());
}

int PosixFileSystem::flock(int descriptor, int operation)
{
    return ::flock(descriptor, operation);
}

std::optional<std::string> PosixFileSystem::readFile(const std::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    // Sized from the start, so that a large file is read once, into place,
    // with room after it for the JSON reader to parse it there.
    std::string content;
    struct stat status { };
    if (::fstat(descriptor, &status) == 0 && status.st_size > 0) {
        content.reserve(static_cast<size_t>(status.st_size) + jsonReadPadding);
        content.resize(static_cast<size_t>(status.st_size));
    }
    // Whatever the file gained since then, and the end of the file.
    std::array<char, 65536> beyond;
    size_t filled = 0;
    for (;;) {
        const bool inPlace = filled < content.size();
        char* target = inPlace ? content.data() + filled : beyond.data();
        const size_t room = inPlace ? content.size() - filled : beyond.size();
        const ssize_t count = ::read(descriptor, target, room);
        if (count > 0) {
            if (!inPlace)
                content.append(beyond.data(), static_cast<size_t>(count));
            filled += static_cast<size_t>(count);
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            const int reason = errno;
            ::close(descriptor);
            errno = reason;
            return std::nullopt;
        }
    }
    ::close(descriptor);
    content.resize(filled);
    if (content.capacity() - content.size() < jsonReadPadding)
        content.reserve(content.size() + jsonReadPadding);
    return content;
}

bool PrivateFolder::create(FileSystem& fileSystem, const std::filesystem::path& named)
{
    // A final "/" would make the system follow a link in the folder's place.
    const auto folder = named.has_filename() ? named : named.parent_path();
    std::filesystem::path partial;
    bool recorded = false;
    for (const auto& component : folder) {
        partial /= component;
        recorded = false;
        if (fileSystem.mkdir(partial, mode) == 0) {
            if (!sync(fileSystem, folderOf(partial)))
                return false;
            recorded = true;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // An existing folder may be there only because an earlier call created it
    // and could not flush its parent: the parent is flushed again, so that the
    // folder survives a crash like a new one.
    if (!recorded && !sync(fileSystem, folderOf(folder)))
        return false;
    // Checked and narrowed through one descriptor, so that what is checked is
    // what is narrowed: no link is followed, and a folder of another user
    // (which could be swapped or read by them) is refused.
    const int descriptor = fileSystem.open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    struct stat status { };
    const bool usable = fileSystem.fstat(descriptor, status) == 0 && status.st_uid == ::geteuid()
        && fileSystem.fchmod(descriptor, mode) == 0;
    return fileSystem.close(descriptor) == 0 && usable;
}

bool PrivateFolder::create(const std::filesystem::path& folder)
{
    PosixFileSystem fileSystem;
    return create(fileSystem, folder);
}

bool PrivateFolder::sync(FileSystem& fileSystem, const std::filesystem::path& folder)
{
    const int descriptor = fileSystem.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    // Some file systems cannot flush a folder and answer EINVAL; their folder
    // entries are as durable as they will ever be, so that answer counts as done.
    const bool synced = fileSystem.fsync(descriptor) == 0 || errno == EINVAL;
    return fileSystem.close(descriptor) == 0 && synced;
}

} // namespace tessimor
