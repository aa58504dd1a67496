#pragma once

// Helpers shared by the benchmark programs: stopwatches, the plain POSIX floors
// of a durable file replacement and of a whole-file read, peak memory, the file
// system the measurements ran on, and the common main().

#include "TestFolder.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessimor::bench {

using Stopwatch = std::chrono::steady_clock;

inline double millisecondsOf(Stopwatch::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

inline double secondsOf(Stopwatch::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Adds the time from its creation to its end to `total`: the time of a call
// that may leave by an exception as well.
class TimedSpan {
public:
    explicit TimedSpan(Stopwatch::duration& total)
        : total_(total)
    {
    }
    ~TimedSpan() { total_ += Stopwatch::now() - started_; }

    TimedSpan(const TimedSpan&) = delete;
    TimedSpan& operator=(const TimedSpan&) = delete;

private:
    Stopwatch::duration& total_;
    Stopwatch::time_point started_ = Stopwatch::now();
};

// The least any durable replacement of a file can cost: write the bytes to a
// new file in the target's folder, fsync it, rename it over the target and
// fsync the folder. No encoding, no permissions, no seam in between.
inline void writeDurablyFloor(const std::filesystem::path& target, std::string_view bytes)
{
    const auto temporary = target.parent_path() / ("." + target.filename().string() + ".floor.tmp");
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        throw std::runtime_error("cannot create " + temporary.string());
    while (!bytes.empty()) {
        const ssize_t written = ::write(file, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw std::runtime_error("cannot write " + temporary.string());
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (::fsync(file) != 0 || ::close(file) != 0)
        throw std::runtime_error("cannot flush " + temporary.string());
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw std::runtime_error("cannot rename over " + target.string());
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0)
        throw std::runtime_error("cannot flush " + target.parent_path().string());
}

// Gives the allocator's free memory back to the system, so that what is
// measured next starts as a process does, its large buffers on pages not yet
// touched. A reading and its floor each start this way: otherwise whichever
// comes second reuses the pages the first one freed and looks cheaper.
inline void returnFreeMemory()
{
    ::malloc_trim(0);
}

// The least any read of a whole file can cost: its size, then one read into a
// buffer of exactly that size.
inline std::string readFloor(const std::filesystem::path& path)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status { };
    if (file < 0 || ::fstat(file, &status) != 0)
        throw std::runtime_error("cannot open " + path.string());
    std::string bytes(static_cast<size_t>(status.st_size), '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(file, bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw std::runtime_error("cannot read " + path.string());
        filled += static_cast<size_t>(count);
    }
    ::close(file);
    return bytes;
}

// Resident memory of this process above what it held when the measurement
// began: free heap memory is first handed back to the system, so that the
// peak shows what the measured work needed, not what was lying around.
class PeakMemory {
public:
    PeakMemory()
    {
        returnFreeMemory();
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
        idle_ = kilobytes("VmRSS:");
    }

    double megabytesAboveIdle() const { return static_cast<double>(kilobytes("VmHWM:") - idle_) / 1024.0; }

private:
    static int64_t kilobytes(std::string_view field)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field))
                return std::stoll(line.substr(field.size()));
        throw std::runtime_error("no " + std::string(field) + " in /proc/self/status");
    }

    int64_t idle_ = 0;
};

// The type of the file system that holds `path`, for the benchmark's context:
// an fsync on tmpfs costs nothing, so the figures mean little there.
inline std::string fileSystemTypeOf(const std::filesystem::path& path)
{
    struct statfs status { };
    if (::statfs(path.c_str(), &status) != 0)
        return "unknown";
    switch (static_cast<uint32_t>(status.f_type)) {
    case 0xEF53:
        return "ext2/3/4";
    case 0x01021994:
        return "tmpfs";
    case 0x9123683E:
        return "btrfs";
    case 0x58465342:
        return "xfs";
    case 0x794C7630:
        return "overlayfs";
    default:
        char text[32] = {};
        std::snprintf(text, sizeof text, "other (0x%lx)", static_cast<unsigned long>(status.f_type));
        return text;
    }
}

// Runs the registered benchmarks inside a Qt application (the stores are
// QObjects and their loops Qt coroutines), naming the data home's file system.
inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication application(argc, argv);
    const TestFolder probe;
    benchmark::AddCustomContext("data_home_file_system", fileSystemTypeOf(probe.path()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tessimor::bench
