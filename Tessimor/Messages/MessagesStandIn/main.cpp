// tessimor-messages: the script runner that delivers messages on Linux.
//
// Linux has no Messages application. This runner reads one request,
// {"source", "handler", "arguments"}, from standard input, runs only the
// "deliver" handler with its two text arguments (recipient, body) and delivers
// by the route the user chose in TessimorMessages/settings.json in the config
// home, read at every call:
// - record only (no settings file, or {"route":"record"}): appends
//   {"recipient", "body", "at"} as one JSON line to TessimorMessages/sent.jsonl
//   in the data home, "at" being the UTC time as ISO-8601 text
//   ("2025-01-31T08:15:00Z");
// - SMS from a phone paired in KDE Connect: hands the message to KDE Connect's
//   daemon on the session bus.
// It prints "submitted" only once the line is on disk or the daemon accepted
// the message; any failure is one sentence on standard error and exit status
// 1. A settings file that cannot be read is such a failure: a message meant
// for a phone is never only recorded. The script source is required but not
// interpreted.

#include "KdeConnectSms.h"
#include "MessagesDeliverRequest.h"
#include "MessagesRoute.h"
#include "RecipientAddress.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

using namespace tessimor;

namespace {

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
        if (request.size() > MessagesDeliverRequest::maximumBytes)
            throw std::runtime_error("the request is too long");
    }
}

MessagesDeliverRequest parseRequest(const std::string& text)
{
    auto request = MessagesDeliverRequest::decode(text);
    if (!request)
        throw std::runtime_error("the request is not a deliver request with a recipient and a body");
    return std::move(*request);
}

// Reads at most `limit` + 1 bytes, so that a longer file shows as too long.
std::string readBounded(int fd, size_t limit)
{
    std::string bytes;
    std::array<char, 4096> buffer{};
    while (bytes.size() <= limit) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failWithErrno("cannot read");
        if (count == 0)
            break;
        bytes.append(buffer.data(), static_cast<size_t>(count));
    }
    return bytes;
}

// The route the user chose: record only when there is no settings file. A
// file that is there but cannot be read, or does not hold a route, is a
// failure, never a reason to record instead.
MessagesRoute readRoute()
{
    const auto file = MessagesRoute::settingsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!file)
        throw std::runtime_error("The delivery settings cannot be found: neither XDG_CONFIG_HOME nor HOME is an "
                                 "absolute path; nothing was sent or recorded.");
    const Descriptor fd(::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT)
        return MessagesRoute{};
    const auto unreadable = [&](const std::string& reason) {
        return std::runtime_error("The delivery settings file " + file->string() + " cannot be read (" + reason
            + "); nothing was sent or recorded.");
    };
    struct stat status { };
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        throw unreadable(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw unreadable("it is not a regular file");
    std::string bytes;
    try {
        bytes = readBounded(fd.get(), MessagesRoute::maximumBytes);
    } catch (const std::system_error& error) {
        throw unreadable(error.code().message());
    }
    auto route = MessagesRoute::decode(bytes);
    if (!route)
        throw std::runtime_error(
            "The delivery settings file " + file->string() + " is not valid; nothing was sent or recorded.");
    return std::move(*route);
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
    const auto folder = dataHome() / MessagesRoute::folderName;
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
    const Descriptor file(::openat(folderFd.get(), MessagesRoute::recordFileName.data(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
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

std::string recordLine(const MessagesDeliverRequest& delivery)
{
    const nlohmann::ordered_json record{
        {"recipient", delivery.recipient},
        {"body", delivery.body},
        {"at", utcNow()},
    };
    return record.dump() + "\n";
}

void deliver(const MessagesDeliverRequest& delivery)
{
    const auto route = readRoute();
    if (route.kind == MessagesRoute::record) {
        appendRecord(recordLine(delivery));
        return;
    }
    const auto phoneNumber = RecipientAddress::normalized(delivery.recipient, true);
    if (!phoneNumber)
        throw std::runtime_error(
            "An SMS can reach only a phone number, and the recipient is not one; nothing was sent.");
    sendThroughKdeConnect(route, *phoneNumber, delivery.body);
}

} // namespace

int main(int argc, char** argv)
{
    // Standard error carries the one sentence of a failure and nothing else:
    // Qt's own remarks (QtDBus's, as the process ends after a daemon vanished
    // mid-call) are not for the user.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // The session bus connection of the SMS route wants an application object.
    const QCoreApplication application(argc, argv);
    try {
        deliver(parseRequest(readRequest()));
        if (std::fputs("submitted", stdout) == EOF || std::fflush(stdout) != 0)
            return EXIT_FAILURE;
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tessimor-messages: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
