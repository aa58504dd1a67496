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

int PosixFileSystem::chmod(const std::filesystem::path& path, mode_t mode)
{
    return ::chmod(path.c_str(), mode);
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

} // namespace tessimor
