/*
 * Takes the single-instance lock. `take` makes the folder private, opens the lock file and asks
 * for a non-blocking exclusive flock. It keeps the descriptor, so later calls report taken, and
 * the destructor closes it, which releases the lock.
 */
#include "App/InstanceLock.h"

#include "AtomicFile.h"
#include "Platform/FileSystem.h"

#include <sys/file.h>

#include <cerrno>
#include <fcntl.h>
#include <utility>

namespace tessimor {

InstanceLock::InstanceLock(FileSystem& fileSystem, std::filesystem::path folder)
    : fileSystem_(fileSystem)
    , folder_(std::move(folder))
{
}

InstanceLock::~InstanceLock()
{
    if (descriptor_ >= 0)
        fileSystem_.close(descriptor_);
}

InstanceLock::Outcome InstanceLock::take()
{
    if (descriptor_ >= 0)
        return Outcome::taken;
    if (!folder_.is_absolute() || !PrivateFolder::create(fileSystem_, folder_))
        return Outcome::failed;
    // Close-on-exec: the console and the script runner must not keep the lock.
    const int descriptor
        = fileSystem_.open(folder_ / fileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, AtomicFile::privateFileMode);
    if (descriptor < 0)
        return Outcome::failed;
    if (fileSystem_.flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another open of the file holds the lock; errno is read before close
        // could overwrite it.
        const bool held = errno == EWOULDBLOCK;
        fileSystem_.close(descriptor);
        return held ? Outcome::heldElsewhere : Outcome::failed;
    }
    descriptor_ = descriptor;
    return Outcome::taken;
}

} // namespace tessimor
