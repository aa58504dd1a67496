/*
 * Creates a uniquely named folder under the system temporary folder for one test and removes it,
 * with everything in it, when the object is destroyed. Its helpers write files with a chosen mode
 * and read them back as whole text, as lines, or as permission bits. Copying is deleted so that
 * only one object ever removes the folder.
 */
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessimor {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends.
class MessagesDeliveryTestFolder {
public:
    MessagesDeliveryTestFolder()
    {
        // mkdtemp replaces the trailing six X characters in place, so the name must be a writable
        // buffer that ends in exactly those six.
        std::string name = (std::filesystem::temp_directory_path() / "tessimor-messages-XXXXXX").string();
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = name;
    }
    ~MessagesDeliveryTestFolder() { std::filesystem::remove_all(path_); }

    // A copy would remove the same folder a second time when it is destroyed.
    MessagesDeliveryTestFolder(const MessagesDeliveryTestFolder&) = delete;
    MessagesDeliveryTestFolder& operator=(const MessagesDeliveryTestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        const auto file = path_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the content
        // is on disk before chmod sets the mode.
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

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream stream(path, std::ios::binary);
    // getline drops each '\n' but keeps any '\r'; a last line without a newline is still added.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

inline mode_t permissions(const std::filesystem::path& path)
{
    struct stat status { };
    // lstat does not follow a link, so a link reports its own bits. A failure returns 0, which
    // reads the same as a mode of 0000.
    if (::lstat(path.c_str(), &status) != 0)
        return 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return status.st_mode & 07777;
}

} // namespace tessimor
