#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tessimor {

// The system calls behind durable writes and the bridge's lock, gathered in one
// seam so that tests can fail any of them. Each answers as its POSIX call does:
// a negative value on failure, with the reason in errno.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
    virtual ssize_t write(int descriptor, const void* bytes, size_t count) = 0;
    virtual int fsync(int descriptor) = 0;
    virtual int close(int descriptor) = 0;
    virtual int fchmod(int descriptor, mode_t mode) = 0;
    virtual int chmod(const std::filesystem::path& path, mode_t mode) = 0;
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
    int chmod(const std::filesystem::path& path, mode_t mode) override;
    int mkdir(const std::filesystem::path& path, mode_t mode) override;
    int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    int unlink(const std::filesystem::path& path) override;
    int flock(int descriptor, int operation) override;
    std::optional<std::string> readFile(const std::filesystem::path& path) override;
};

} // namespace tessimor
