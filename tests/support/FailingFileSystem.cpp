/*
 * Wraps a real POSIX file system so tests can make chosen calls fail with a chosen errno or throw,
 * and cut writes short. Each public call goes through run, which asks injectedFailure whether this
 * numbered call of its kind is planned to fail, then either answers the call's failure value or
 * passes it to real_, and logs the outcome. Faults are queued relative to the count at queueing
 * time and removed once they fire.
 */
#include "FailingFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace tessimor {

std::string_view nameOf(FileSystemCall call)
{
    // Indexed by the enum's value, so the order of names must match the declaration of
    // FileSystemCall.
    static constexpr std::array<std::string_view, allFileSystemCalls.size()> names = {
        "open",
        "write",
        "fsync",
        "close",
        "fchmod",
        "fstat",
        "mkdir",
        "rename",
        "unlink",
        "flock",
        "readFile",
    };
    return names[static_cast<size_t>(call)];
}

void FailingFileSystem::failCall(FileSystemCall call, int occurrence, int error)
{
    // counts_[call] starts at 0 for an unseen call; with two opens already made, failCall(open, 1,
    // EACCES) targets call number 3, the very next open.
    faults_.push_back({call, counts_[call] + occurrence, error});
}

void FailingFileSystem::throwAtCall(FileSystemCall call, int occurrence)
{
    // An error of 0 marks the fault as one that throws instead of setting errno.
    faults_.push_back({call, counts_[call] + occurrence, 0});
}

int FailingFileSystem::calls(FileSystemCall call) const
{
    const auto found = counts_.find(call);
    return found == counts_.end() ? 0 : found->second;
}

bool FailingFileSystem::succeeded(FileSystemCall call) const
{
    return std::ranges::any_of(log_, [call](const Record& record) { return record.call == call && !record.failed; });
}

bool FailingFileSystem::injectedFailure(FileSystemCall call)
{
    // Every call is counted, failed or not, so call numbers stay aligned with the numbers faults
    // were planned for.
    const int number = ++counts_[call];
    const auto fault = std::ranges::find_if(
        faults_, [&](const Fault& candidate) { return candidate.call == call && candidate.number == number; });
    if (fault == faults_.end())
        return false;
    const int error = fault->error;
    // The fired fault is removed, so allFaultsFired becomes true once each planned fault was
    // reached.
    faults_.erase(fault);
    if (error == 0)
        throw std::runtime_error("an unforeseen failure of " + std::string(nameOf(call)));
    errno = error;
    return true;
}

template <typename Result, typename RealCall>
Result FailingFileSystem::run(FileSystemCall call, Result failure, RealCall realCall)
{
    const bool injected = injectedFailure(call);
    lastCallInjected_ = injected;
    // Saved here because realCall may not run, and the log push below may change errno, so errno
    // is restored only at the end.
    const int injectedError = errno;
    Result result = injected ? failure : realCall();
    const int error = injected ? injectedError : errno;
    // A real call that happens to answer the failure value, such as readFile's nullopt, is logged
    // as failed as well.
    log_.push_back({call, result == failure});
    errno = error;
    return result;
}

int FailingFileSystem::open(const std::filesystem::path& path, int flags, mode_t mode)
{
    return run(FileSystemCall::open, -1, [&] { return real_.open(path, flags, mode); });
}

ssize_t FailingFileSystem::write(int descriptor, const void* bytes, size_t count)
{
    // With a limit of 4, a 10-byte write passes only 4 bytes to the system and the caller sees a
    // short write.
    const size_t passed = writeLimit_ == 0 ? count : std::min(count, writeLimit_);
    return run<ssize_t>(FileSystemCall::write, -1, [&] { return real_.write(descriptor, bytes, passed); });
}

int FailingFileSystem::fsync(int descriptor)
{
    return run(FileSystemCall::fsync, -1, [&] { return real_.fsync(descriptor); });
}

int FailingFileSystem::close(int descriptor)
{
    const int result = run(FileSystemCall::close, -1, [&] { return real_.close(descriptor); });
    // Like Linux, a failing close still releases the descriptor.
    if (lastCallInjected_) {
        // The extra real close may set its own errno; the injected error is kept for the caller.
        const int error = errno;
        real_.close(descriptor);
        errno = error;
    }
    return result;
}

int FailingFileSystem::fchmod(int descriptor, mode_t mode)
{
    return run(FileSystemCall::fchmod, -1, [&] { return real_.fchmod(descriptor, mode); });
}

int FailingFileSystem::fstat(int descriptor, struct stat& status)
{
    return run(FileSystemCall::fstat, -1, [&] { return real_.fstat(descriptor, status); });
}

int FailingFileSystem::mkdir(const std::filesystem::path& path, mode_t mode)
{
    return run(FileSystemCall::mkdir, -1, [&] { return real_.mkdir(path, mode); });
}

int FailingFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return run(FileSystemCall::rename, -1, [&] { return real_.rename(from, to); });
}

int FailingFileSystem::unlink(const std::filesystem::path& path)
{
    return run(FileSystemCall::unlink, -1, [&] { return real_.unlink(path); });
}

int FailingFileSystem::flock(int descriptor, int operation)
{
    return run(FileSystemCall::flock, -1, [&] { return real_.flock(descriptor, operation); });
}

std::optional<std::string> FailingFileSystem::readFile(const std::filesystem::path& path)
{
    return run<std::optional<std::string>>(
        FileSystemCall::readFile, std::nullopt, [&] { return real_.readFile(path); });
}

} // namespace tessimor
