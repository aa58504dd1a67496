#pragma once

#include "Platform/FileSystem.h"
#include "SimulatedDisk.h"
#include "SimulationSupport.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tessimor {

// The file-system seam of one process over the simulated disk. Calls fail
// with EIO or ENOSPC, writes come up short, and the process may die inside a
// call (before or after it took effect), all as the world's faults say. A
// dying process's calls change nothing; a call after its end is a violation:
// a store that went away must not write.
class ProcessFileSystem final : public FileSystem {
public:
    ProcessFileSystem(
        SimulatedDisk& disk, Process& process, Faults& faults, Random& random, Trace& trace, Violations& violations);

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
    struct Descriptor {
        SimulatedDisk::NodeId node;
        int flags;
        size_t offset = 0;
    };

    // Whether the call may reach the disk; when not, errno is set. `what`
    // names the call in the trace.
    bool admitted(const std::string& what, bool mayRunOutOfSpace);
    int failed(int error);
    Descriptor* descriptor(int number);

    SimulatedDisk& disk_;
    Process& process_;
    Faults& faults_;
    Random& random_;
    Trace& trace_;
    Violations& violations_;
    std::map<int, Descriptor> descriptors_;
    int nextDescriptor_ = 3;
    // Set when the process died inside the call being made: it takes effect,
    // and then the process is gone.
    bool diesAfterCall_ = false;
};

} // namespace tessimor
