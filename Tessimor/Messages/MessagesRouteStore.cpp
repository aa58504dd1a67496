/*
 * Holds the Messages route and its error sentence. The constructor reads the settings file once,
 * choose writes and publishes a new route, and reaches checks addresses against the route in
 * effect. route_ and error_ change through read at construction and through publish afterwards.
 */
#include "Messages/MessagesRouteStore.h"

#include "Messages/MessagesRouteFile.h"
#include "Platform/KdeConnectPhones.h"
#include "Published.h"
#include "QtText.h"
#include "RecipientAddress.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace tessimor {

std::string MessagesRouteStore::unreadable(const std::filesystem::path& file)
{
    return "The delivery settings file " + file.string()
        + " cannot be read, so every message fails until you choose where messages go.";
}

MessagesRouteStore::MessagesRouteStore(FileSystem& fileSystem, std::optional<std::filesystem::path> settingsFile,
    std::filesystem::path recordFile, KdeConnectPhones& phones, QObject* parent)
    : QObject(parent)
    , fileSystem_(fileSystem)
    , settingsFile_(std::move(settingsFile))
    , recordFile_(std::move(recordFile))
    , phones_(phones)
{
    read();
}

QString MessagesRouteStore::errorText() const
{
    return error_ ? qtText(*error_) : QString();
}

void MessagesRouteStore::read()
{
    if (!settingsFile_) {
        error_ = std::string(noConfigHome);
        return;
    }
    // Only a regular file within the runner's size limit is read: a link, a
    // pipe or a huge file in its place is a file that cannot be read.
    const int descriptor = fileSystem_.open(*settingsFile_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    // A missing file is not an error: the default route is taken and error_ stays empty.
    if (descriptor < 0 && errno == ENOENT) {
        route_ = MessagesRoute{};
        return;
    }
    struct stat status { };
    // A link makes open fail with an error other than ENOENT, so it arrives here as not regular
    // and the file counts as unreadable. O_NONBLOCK keeps the open from waiting on a pipe.
    const bool regular = descriptor >= 0 && fileSystem_.fstat(descriptor, status) == 0 && S_ISREG(status.st_mode)
        && static_cast<size_t>(status.st_size) <= MessagesRoute::maximumBytes;
    if (descriptor >= 0)
        fileSystem_.close(descriptor);
    // A decoding failure and every refusal above both leave route_ empty, with the unreadable
    // sentence as the error.
    const auto bytes = regular ? fileSystem_.readFile(*settingsFile_) : std::nullopt;
    route_ = bytes ? MessagesRoute::decode(*bytes) : std::nullopt;
    if (!route_)
        error_ = unreadable(*settingsFile_);
}

bool MessagesRouteStore::choose(const MessagesRoute& route)
{
    if (!settingsFile_)
        return false;
    if (!MessagesRouteFile::save(fileSystem_, *settingsFile_, route)) {
        // A failed save publishes only the error, so route_ keeps the route still in effect.
        publish(this, error_, std::optional<std::string>(notSaved), &MessagesRouteStore::errorChanged);
        return false;
    }
    publish(this, route_, std::optional<MessagesRoute>(route), &MessagesRouteStore::routeChanged);
    publish(this, error_, std::optional<std::string>(), &MessagesRouteStore::errorChanged);
    return true;
}

bool MessagesRouteStore::reaches(std::string_view address) const
{
    // Without a route, or with any route other than KDE Connect, every address is reached.
    return !sendsFromPhone() || RecipientAddress::normalized(address, true).has_value();
}

} // namespace tessimor
