#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessimor {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends.
class TestFolder {
public:
    TestFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "tessimor-test-XXXXXX").string();
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = name;
    }
    // Never throws: a process the test started may still be writing there.
    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary) << content;
        ::chmod(file.c_str(), mode);
        return file;
    }

    // A shell script runner with `body` after its "#!/bin/sh" line.
    std::filesystem::path writeRunner(const std::string& name, const std::string& body) const
    {
        return write(name, "#!/bin/sh\n" + body, 0755);
    }

private:
    std::filesystem::path path_;
};

inline std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
    if (!stream.flush())
        throw std::runtime_error("cannot write " + path.string());
}

inline std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream stream(path, std::ios::binary);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The permission bits of a file or folder, e.g. 0600.
inline mode_t permissionsOf(const std::filesystem::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    return status.st_mode & 07777;
}

inline std::set<std::string> namesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Everything observable of a folder's files: their bytes and permissions,
// and the folder's own permissions under the name ".".
using FolderSnapshot = std::map<std::string, std::pair<std::string, mode_t>>;

inline FolderSnapshot snapshotOf(const std::filesystem::path& folder)
{
    FolderSnapshot snapshot{{".", {"", permissionsOf(folder)}}};
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        snapshot[entry.path().filename().string()]
            = {entry.is_regular_file() ? readBytes(entry.path()) : "(folder)", permissionsOf(entry.path())};
    return snapshot;
}

} // namespace tessimor
