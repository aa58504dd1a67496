// tessimor-messages: the script runner that delivers messages on Linux.
//
// Linux has no Messages application, so this stand-in records what would have
// been sent. It reads one request, {"source", "handler", "arguments"}, from
// standard input, runs only the "deliver" handler with its two text arguments
// (recipient, body) and appends {"recipient", "body", "at"} as one JSON line
// to TessimorMessages/sent.jsonl in the data home, "at" being the UTC time as
// ISO-8601 text ("2025-01-31T08:15:00Z"). It prints "submitted" only once that
// line is on disk; any failure is a message on standard error and exit
// status 1. The script source is required but not interpreted.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace {

constexpr size_t requestLimit = 16 * 1024 * 1024; // bytes
constexpr const char* folderName = "TessimorMessages";
constexpr const char* fileName = "sent.jsonl";

struct Delivery {
    std::string recipient;
    std::string body;
};

[[noreturn]] void failWithErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

std::string readRequest()
{
    std::string request;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failWithErrno("cannot read the request");
        if (count == 0)
            return request;
        request.append(buffer.data(), static_cast<size_t>(count));
        if (request.size() > requestLimit)
            throw std::runtime_error("the request is too long");
    }
}

Delivery parseRequest(const std::string& text)
{
    const auto request = nlohmann::json::parse(text);
    if (!request.is_object())
        throw std::runtime_error("the request is not a JSON object");
    const auto source = request.find("source");
    if (source == request.end() || !source->is_string())
        throw std::runtime_error("the request has no script source");
    const auto handler = request.find("handler");
    if (handler == request.end() || *handler != "deliver")
        throw std::runtime_error("the only handler is deliver");
    const auto arguments = request.find("arguments");
    if (arguments == request.end() || !arguments->is_array() || arguments->size() != 2 || !(*arguments)[0].is_string()
        || !(*arguments)[1].is_string())
        throw std::runtime_error("deliver takes two text arguments: recipient and body");
    return {(*arguments)[0].get<std::string>(), (*arguments)[1].get<std::string>()};
}

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::filesystem::path dataHome()
{
    const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
    if (xdgDataHome != nullptr && std::filesystem::path(xdgDataHome).is_absolute())
        return xdgDataHome;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set");
    return std::filesystem::path(home) / ".local" / "share";
}

// Creates every missing folder of the path with permissions 0700.
void makeFolders(const std::filesystem::path& folder)
{
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            failWithErrno("cannot create " + partial.string());
    }
}

// The record's folder, opened without following a link and set to 0700
// whatever the umask or an earlier owner left.
Descriptor openRecordFolder()
{
    const auto folder = dataHome() / folderName;
    makeFolders(folder);
    Descriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folderFd.get() < 0)
        failWithErrno("cannot open " + folder.string());
    if (::fchmod(folderFd.get(), 0700) != 0)
        failWithErrno("cannot protect " + folder.string());
    return folderFd;
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (::gmtime_r(&now, &parts) == nullptr)
        throw std::runtime_error("cannot read the clock");
    std::array<char, 32> text{};
    const size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text.data(), length);
}

void writeAll(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failWithErrno("cannot write the record");
        written += static_cast<size_t>(count);
    }
}

// Appends the line under an exclusive lock, so that concurrent runners never
// interleave, and takes back a partly written line, so that a failed append
// never corrupts the next one. Returns once the line and the folder entry
// are on disk.
void appendRecord(const std::string& line)
{
    const Descriptor folderFd = openRecordFolder();
    const Descriptor file(
        ::openat(folderFd.get(), fileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat status { };
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        failWithErrno("cannot open the record file");
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error("the record file is not a regular file");
    if (::fchmod(file.get(), 0600) != 0 || ::flock(file.get(), LOCK_EX) != 0 || ::fstat(file.get(), &status) != 0)
        failWithErrno("cannot prepare the record file");
    try {
        writeAll(file.get(), line);
    } catch (...) {
        (void)::ftruncate(file.get(), status.st_size);
        throw;
    }
    if (::fsync(file.get()) != 0 || ::fsync(folderFd.get()) != 0)
        failWithErrno("cannot save the record");
}

std::string recordLine(const Delivery& delivery)
{
    const nlohmann::ordered_json record{
        {"recipient", delivery.recipient},
        {"body", delivery.body},
        {"at", utcNow()},
    };
    return record.dump() + "\n";
}

} // namespace

int main()
{
    try {
        appendRecord(recordLine(parseRequest(readRequest())));
        if (std::fputs("submitted", stdout) == EOF || std::fflush(stdout) != 0)
            return EXIT_FAILURE;
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tessimor-messages: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
