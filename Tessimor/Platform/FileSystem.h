#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tessimor {

// The system calls behind durable writes, private folders and locks, gathered
// in one seam so that tests can fail any of them. Each answers as its POSIX
// call does: a negative value on failure, with the reason in errno.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
    virtual ssize_t write(int descriptor, const void* bytes, size_t count) = 0;
    virtual int fsync(int descriptor) = 0;
    virtual int close(int descriptor) = 0;
    virtual int fchmod(int descriptor, mode_t mode) = 0;
    virtual int fstat(int descriptor, struct stat& status) = 0;
    virtual int mkdir(const std::filesystem::path& path, mode_t mode) = 0;
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual int unlink(const std::filesystem::path& path) = 0;
    virtual int flock(int descriptor, int operation) = 0;

    // The whole content of a file; nothing on failure, with errno ENOENT when
    // there is no such file. The real file system leaves `jsonReadPadding`
    // bytes of spare capacity after it, so that the JSON reader need not copy it.
    virtual std::optional<std::string> readFile(const std::filesystem::path& path) = 0;
};

// The calls of the running Linux system.
class PosixFileSystem final : public FileSystem {
public:
    int open(const std::filesystem::path& path, int flags, mode_t mode) override;
    ssize_t write(int descriptor, const void* bytes, size_t count) override;
    int fsync(int descriptor) override;
    int close(int descriptor) override;
    int fchmod(int descriptor, mode_t mode) override;
    int fstat(int descriptor, struct stat& status) override;
    int mkdir(const std::filesystem::path& path, mode_t mode) override;
    int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    int unlink(const std::filesystem::path& path) override;
    int flock(int descriptor, int operation) override;
    std::optional<std::string> readFile(const std::filesystem::path& path) override;
};

// The application's own folders: its user's alone, and never reached through
// a symbolic link that someone put in their place.
struct PrivateFolder {
    static constexpr mode_t mode = 0700;

    // Creates `folder` with its missing intermediate folders, each 0700 and
    // recorded durably in its parent. `folder` itself must then be a folder,
    // not a symbolic link, owned by this process's user; it is set to 0700
    // even if it existed with wider permissions, and recorded durably in its
    // parent also when it existed. False when a step failed or `folder` is
    // anything else. Existing intermediate folders are taken as they are: they
    // belong to the user's own layout.
    static bool create(FileSystem& fileSystem, const std::filesystem::path& folder);
    // `create` on the running system.
    static bool create(const std::filesystem::path& folder);

    // Makes the folder's entries (a name created, renamed or removed) survive
    // a crash.
    static bool sync(FileSystem& fileSystem, const std::filesystem::path& folder);
};

} // namespace tessimor
