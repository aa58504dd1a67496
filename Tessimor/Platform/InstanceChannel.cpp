#include "InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessimor {
namespace {

constexpr int connectMilliseconds = 1000;
// How long listening pauses when the process has no descriptor to spare.
constexpr std::chrono::milliseconds shortageRetry{100};
constexpr int backlog = 16;

// Whether the process at the other end of a connected local socket runs as
// this process's user. The kernel records it at connect and at listen; no
// client can claim it.
bool isThisUsersPeer(int descriptor)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
        && peer.uid == ::geteuid();
}

} // namespace

QString InstanceChannel::socketPathIn(const std::filesystem::path& runtimeFolder)
{
    return QFile::decodeName(QByteArray::fromStdString((runtimeFolder / "tessimor-instance").string()));
}

InstanceHandOver InstanceChannel::handOverFor(int argc, char** argv)
{
    if (argc < 2)
        return {};
    return {InstanceHandOver::url, argv[1]};
}

bool InstanceChannel::handOverToRunningInstance(const InstanceHandOver& handOver, const QString& socketPath)
{
    // A relative name would be looked up in the shared temporary folder.
    if (!QDir::isAbsolutePath(socketPath))
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(connectMilliseconds))
        return false;
    // What a start hands over may be a sign-in's callback: only an instance
    // of this user hears it.
    if (!isThisUsersPeer(static_cast<int>(socket.socketDescriptor()))) {
        socket.abort();
        return false;
    }
    const auto bytes = handOver.encoded();
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket.disconnectFromServer(); // sends what is still buffered first
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(connectMilliseconds);
    return socket.bytesToWrite() == 0;
}

InstanceChannel::InstanceChannel(QString socketPath, InstanceChannelLimits limits, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
    , limits_(limits)
{
    resume_.setSingleShot(true);
    QObject::connect(&resume_, &QTimer::timeout, this, [this] { setWaiting(true); });
}

InstanceChannel::~InstanceChannel()
{
    if (listener_ >= 0) {
        waiting_.reset();
        ::close(listener_);
        ::unlink(QFile::encodeName(socketPath_).constData());
    }
    if (lock_ >= 0)
        ::close(lock_);
}

bool InstanceChannel::listen()
{
    const auto path = QFile::encodeName(socketPath_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener_ >= 0 || !QDir::isAbsolutePath(socketPath_)
        || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // The listener holds an exclusive lock beside its socket for as long as
    // it runs (the system drops it when the process ends however it ends),
    // because listening replaces whatever socket file is there. A link in the
    // lock's place is not followed.
    const int lock = ::open((path + ".lock").constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return false;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::unlink(path.constData()); // left behind by an instance that ended without closing it
    // Owner-only before it listens: until then every connection is refused.
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::chmod(path.constData(), 0600) != 0 || ::listen(listener, backlog) != 0) {
        if (listener >= 0)
            ::close(listener);
        ::close(lock);
        return false;
    }
    lock_ = lock;
    listener_ = listener;
    waiting_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(waiting_.get(), &QSocketNotifier::activated, this, &InstanceChannel::acceptWaiting);
    return true;
}

// Listening pauses and resumes when no descriptor is to spare. The
// sanitizers' check of a call's dynamic type needs descriptors of its own
// then, and the type here is fixed, so that check is left out.
__attribute__((no_sanitize("vptr"))) void InstanceChannel::setWaiting(bool enabled)
{
    waiting_->setEnabled(enabled);
}

void InstanceChannel::acceptWaiting()
{
    for (;;) {
        const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            take(descriptor);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else if (errno != EINTR && errno != ECONNABORTED) {
            // No descriptor or memory to spare: the client stays queued, and
            // listening pauses for a moment rather than spin or stop.
            setWaiting(false);
            resume_.start(shortageRetry);
            return;
        }
    }
}

void InstanceChannel::take(int descriptor)
{
    if (connections_ >= limits_.connections || !isThisUsersPeer(descriptor)) {
        ::close(descriptor);
        return;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadOnly)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    ++connections_;
    QObject::connect(socket, &QObject::destroyed, this, [this] { --connections_; });

    // Read only what one message may hold; one byte more already refuses it.
    constexpr auto limit = static_cast<qsizetype>(InstanceHandOver::maximumBytes) + 1;
    socket->setReadBufferSize(limit);
    auto received = std::make_shared<QByteArray>();
    auto refused = std::make_shared<bool>(false);
    const auto refuse = [socket, refused] {
        *refused = true;
        socket->abort();
        socket->deleteLater();
    };
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, refuse);
    deadline->start(limits_.deadline);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, received, refuse] {
        received->append(socket->read(limit - received->size()));
        if (received->size() >= limit)
            refuse();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket, received, refused] {
        socket->deleteLater();
        if (!*refused)
            deliver(*received);
    });
}

void InstanceChannel::deliver(const QByteArray& received)
{
    const auto handOver = InstanceHandOver::decode(std::string_view(received.constData(), received.size()));
    if (!handOver)
        return;
    if (handOver->kind == InstanceHandOver::show)
        Q_EMIT showRequested();
    else
        Q_EMIT urlReceived(QString::fromStdString(handOver->text));
}

} // namespace tessimor
