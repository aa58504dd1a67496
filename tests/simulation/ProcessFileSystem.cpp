/*
 * Runs one process's file-system calls against the simulated disk, where the world's faults can
 * make each call fail, come up short or kill the process inside it. Every call first passes
 * admitted, which decides from the process state and the injected faults whether the disk is
 * reached at all. A death that takes effect sets diesAfterCall_, so the call does its work on the
 * disk and then returns through failed, which leaves the process dying and reports EIO.
 * Descriptors are numbers from 3 upward, kept in a map with their node, flags and offset; open
 * retains the node, and a close while running releases it and this descriptor's lock.
 */
#include "ProcessFileSystem.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

namespace tessimor {

ProcessFileSystem::ProcessFileSystem(
    SimulatedDisk& disk, Process& process, Faults& faults, Random& random, Trace& trace, Violations& violations)
    : disk_(disk)
    , process_(process)
    , faults_(faults)
    , random_(random)
    , trace_(trace)
    , violations_(violations)
{
}

bool ProcessFileSystem::admitted(const std::string& what, bool mayRunOutOfSpace)
{
    // The checks run in order: an ended process calling at all is a violation, a dying one is
    // turned away quietly with EIO, and only a running one can meet the death and disk-error
    // faults.
    if (process_.state == Process::State::ended) {
        violations_.report("process " + std::to_string(process_.number) + " called " + what + " after it ended");
        errno = EIO;
        return false;
    }
    if (process_.state == Process::State::dying) {
        errno = EIO;
        return false;
    }
    // An injected death splits evenly: half the time the call goes through and the process dies
    // after it, half the time it dies before anything on the disk changes.
    if (faults_.inject(Fault::deathInDiskCall, random_)) {
        if (random_.chance(0.5)) {
            trace_.add("  disk: the process dies during " + what + ", which takes effect");
            diesAfterCall_ = true;
            return true;
        }
        trace_.add("  disk: the process dies during " + what + ", before it takes effect");
        process_.state = Process::State::dying;
        errno = EIO;
        return false;
    }
    if (faults_.inject(Fault::diskError, random_)) {
        // Only a call the caller marks as possibly needing space can fail with ENOSPC, and then at
        // even chance against EIO.
        errno = mayRunOutOfSpace && random_.chance(0.5) ? ENOSPC : EIO;
        trace_.add("  disk: " + what + " fails with " + (errno == EIO ? "EIO" : "ENOSPC"));
        return false;
    }
    return true;
}

// A failed call, or a call inside which the process died.
int ProcessFileSystem::failed(int error)
{
    // A death inside this call overrides whatever error the disk gave with EIO; clearing the flag
    // keeps it from touching the next call, which admitted turns away because the process is now
    // dying.
    if (diesAfterCall_) {
        diesAfterCall_ = false;
        process_.state = Process::State::dying;
        error = EIO;
    }
    errno = error;
    return -1;
}

ProcessFileSystem::Descriptor* ProcessFileSystem::descriptor(int number)
{
    // Null for a number never opened or already closed, which the callers turn into EBADF.
    const auto found = descriptors_.find(number);
    return found == descriptors_.end() ? nullptr : &found->second;
}

int ProcessFileSystem::open(const std::filesystem::path& path, int flags, mode_t mode)
{
    // Only an open with O_CREAT may need space, so only then can the injected error be ENOSPC.
    if (!admitted("open(" + path.filename().string() + ")", (flags & O_CREAT) != 0))
        return -1;
    SimulatedDisk::NodeId node = 0;
    if (const auto opened = disk_.openNode(path, flags, mode, node); !opened.ok())
        return failed(opened.error);
    // The descriptor is recorded and the node retained before the death check, so the open has
    // taken effect on the disk even when the caller gets EIO.
    const int number = nextDescriptor_++;
    descriptors_[number] = {node, flags};
    disk_.retain(node);
    if (diesAfterCall_)
        return failed(EIO);
    return number;
}

ssize_t ProcessFileSystem::write(int number, const void* bytes, size_t count)
{
    if (!admitted("write", true))
        return -1;
    auto* open = descriptor(number);
    // The access mode bits decide: a descriptor opened O_RDONLY cannot be written.
    if (!open || (open->flags & O_ACCMODE) == O_RDONLY)
        return failed(EBADF);
    if (disk_.isFolder(open->node))
        return failed(EISDIR);
    size_t passed = count;
    // A short-write fault either interrupts with EINTR before any byte lands (30% of the time) or
    // writes a random length from 1 to count; for example a 10-byte write may land 4 bytes, and
    // the caller must write the other 6 itself. A zero-length write never comes up short.
    if (count > 0 && faults_.inject(Fault::diskShortWrite, random_)) {
        if (random_.chance(0.3)) {
            trace_.add("  disk: write interrupted (EINTR)");
            return failed(EINTR);
        }
        passed = static_cast<size_t>(random_.between(1, static_cast<int64_t>(count)));
        trace_.add("  disk: write of " + std::to_string(count) + " bytes takes " + std::to_string(passed));
    }
    disk_.writeAt(open->node, open->offset, std::string_view(static_cast<const char*>(bytes), passed));
    // Each descriptor keeps its own offset, so successive writes append in order.
    open->offset += passed;
    if (diesAfterCall_)
        return failed(EIO);
    return static_cast<ssize_t>(passed);
}

int ProcessFileSystem::fsync(int number)
{
    if (!admitted("fsync", true))
        return -1;
    auto* open = descriptor(number);
    if (!open)
        return failed(EBADF);
    disk_.flush(open->node);
    if (diesAfterCall_)
        return failed(EIO);
    return 0;
}

int ProcessFileSystem::close(int number)
{
    // A process that ends closes its descriptors without asking anyone.
    if (process_.state != Process::State::running) {
        descriptors_.erase(number);
        return 0;
    }
    auto* open = descriptor(number);
    if (!open) {
        errno = EBADF;
        return -1;
    }
    const auto node = open->node;
    descriptors_.erase(number);
    // Locks are keyed by process number and descriptor number, so this drops only a lock taken
    // through this descriptor.
    disk_.releaseLock(node, {process_.number, number});
    disk_.release(node);
    // Like Linux, a close that fails has released the descriptor all the same.
    if (!admitted("close", false))
        return -1;
    if (diesAfterCall_)
        return failed(EIO);
    return 0;
}

int ProcessFileSystem::fchmod(int number, mode_t mode)
{
    if (!admitted("fchmod", false))
        return -1;
    auto* open = descriptor(number);
    if (!open)
        return failed(EBADF);
    disk_.setMode(open->node, mode);
    if (diesAfterCall_)
        return failed(EIO);
    return 0;
}

// Every node of the simulated disk belongs to the user the tests run as.
int ProcessFileSystem::fstat(int number, struct stat& status)
{
    if (!admitted("fstat", false))
        return -1;
    auto* open = descriptor(number);
    if (!open)
        return failed(EBADF);
    // Only the owner and whether the node is a folder are filled in; size, times and permission
    // bits stay zero.
    status = {};
    status.st_uid = ::geteuid();
    status.st_mode = disk_.isFolder(open->node) ? S_IFDIR : S_IFREG;
    if (diesAfterCall_)
        return failed(EIO);
    return 0;
}

int ProcessFileSystem::mkdir(const std::filesystem::path& path, mode_t mode)
{
    // An existing folder is found before any space is needed.
    if (!admitted("mkdir(" + path.filename().string() + ")", !disk_.exists(path)))
        return -1;
    if (const auto made = disk_.makeFolder(path, mode); !made.ok())
        return failed(made.error);
    if (diesAfterCall_)
        return failed(EIO);
    return 0;
}

int ProcessFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!admitted("rename(" + from.filename().string() + " -> " + to.filename().string() + ")", true))
        return -1;
    if (const auto renamed = disk_.rename(from, to); !renamed.ok())
        return failed(renamed.error);
    if (diesAfterCall_)
        return failed(EIO);
    return 0;
}

int ProcessFileSystem::unlink(const std::filesystem::path& path)
{
    if (!admitted("unlink(" + path.filename().string() + ")", false))
        return -1;
    if (const auto removed = disk_.unlink(path); !removed.ok())
        return failed(removed.error);
    if (diesAfterCall_)
        return failed(EIO);
    return 0;
}

int ProcessFileSystem::flock(int number, int operation)
{
    if (!admitted("flock", false))
        return -1;
    auto* open = descriptor(number);
    if (!open)
        return failed(EBADF);
    // Any operation with LOCK_UN releases; every other one tries to take the lock at once and
    // fails with EWOULDBLOCK when another holder has it, without waiting and without telling
    // shared from exclusive.
    if (operation & LOCK_UN)
        disk_.releaseLock(open->node, {process_.number, number});
    else if (!disk_.takeLock(open->node, {process_.number, number}))
        return failed(EWOULDBLOCK);
    if (diesAfterCall_)
        return failed(EIO);
    return 0;
}

std::optional<std::string> ProcessFileSystem::readFile(const std::filesystem::path& path)
{
    // Failures come back as nullopt with errno set, where the other calls return -1; a read never
    // runs out of space.
    if (!admitted("read(" + path.filename().string() + ")", false))
        return std::nullopt;
    std::string content;
    if (const auto read = disk_.read(path, content); !read.ok()) {
        failed(read.error);
        return std::nullopt;
    }
    if (diesAfterCall_) {
        failed(EIO);
        return std::nullopt;
    }
    return content;
}

} // namespace tessimor
