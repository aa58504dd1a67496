#pragma once

#include <filesystem>
#include <string_view>

namespace tessimor {

class FileSystem;

// Which process is the instance for one data folder: the one that holds an
// exclusive lock on `instance.lock` in the application's folder of the data
// home, taken before any store opens and held until the process ends (the
// system drops it however the process ends). Whatever runtime folder another
// start sees, it cannot take the lock meanwhile, so two processes never open
// the same stores.
class InstanceLock {
public:
    static constexpr std::string_view fileName = "instance.lock";

    enum class Outcome { taken, heldElsewhere, failed };

    // `folder` is the data home's "Tessimor" folder; it is made private if missing.
    InstanceLock(FileSystem& fileSystem, std::filesystem::path folder);
    ~InstanceLock();

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // `failed` when the folder is not absolute, cannot be made private (a
    // link or another user's folder in its place) or the lock file cannot
    // be opened; a link in the lock file's place is not followed.
    Outcome take();

private:
    FileSystem& fileSystem_;
    std::filesystem::path folder_;
    int descriptor_ = -1;
};

} // namespace tessimor
