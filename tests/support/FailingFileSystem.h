#pragma once

#include "Platform/FileSystem.h"

#include <array>
#include <map>
#include <string_view>
#include <vector>

namespace tessimor {

enum class FileSystemCall { open, write, fsync, close, fchmod, fstat, mkdir, rename, unlink, flock, readFile };

inline constexpr std::array allFileSystemCalls = {
    FileSystemCall::open,
    FileSystemCall::write,
    FileSystemCall::fsync,
    FileSystemCall::close,
    FileSystemCall::fchmod,
    FileSystemCall::fstat,
    FileSystemCall::mkdir,
    FileSystemCall::rename,
    FileSystemCall::unlink,
    FileSystemCall::flock,
    FileSystemCall::readFile,
};

std::string_view nameOf(FileSystemCall call);

// The real file system, except that chosen calls fail with a chosen errno and
// writes may be cut short. Every call is counted and logged with its outcome.
class FailingFileSystem final : public FileSystem {
public:
    struct Record {
        FileSystemCall call;
        bool failed;
    };

    // The `occurrence`-th call of `call` from now on (counting from 1) fails
    // with `error` without reaching the system.
    void failCall(FileSystemCall call, int occurrence, int error);
    // The `occurrence`-th call of `call` from now on throws instead of
    // answering: a failure that no caller foresaw.
    void throwAtCall(FileSystemCall call, int occurrence);
    // Every write passes at most `limit` bytes to the system.
    void limitWritesTo(size_t limit) { writeLimit_ = limit; }

    int calls(FileSystemCall call) const;
    bool succeeded(FileSystemCall call) const; // at least one call of that kind succeeded
    bool allFaultsFired() const { return faults_.empty(); }
    const std::vector<Record>& log() const { return log_; }
    void clearLog() { log_.clear(); }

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

private:
    struct Fault {
        FileSystemCall call;
        int number; // the call number, counted over the whole life of this object
        int error; // 0: throws
    };

    // Counts the call; true, with errno set, when it is to fail.
    bool injectedFailure(FileSystemCall call);
    // Fails the call as chosen, or passes it to the system; logs the outcome
    // either way. `failure` is the value the call answers when it fails.
    template <typename Result, typename RealCall>
    Result run(FileSystemCall call, Result failure, RealCall realCall);

    PosixFileSystem real_;
    std::map<FileSystemCall, int> counts_;
    std::vector<Fault> faults_;
    std::vector<Record> log_;
    size_t writeLimit_ = 0; // 0: no limit
    bool lastCallInjected_ = false;
};

} // namespace tessimor
