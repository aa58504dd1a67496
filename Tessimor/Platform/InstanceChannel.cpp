#include "InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessimor {
namespace {

constexpr int connectMilliseconds = 1000;

} // namespace

QString InstanceChannel::defaultSocketPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("tessimor-instance"));
}

InstanceHandOver InstanceChannel::handOverFor(int argc, char** argv)
{
    if (argc < 2)
        return {};
    return {InstanceHandOver::url, argv[1]};
}

bool InstanceChannel::handOverToRunningInstance(const InstanceHandOver& handOver, const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(connectMilliseconds))
        return false;
    const auto bytes = handOver.encoded();
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket.disconnectFromServer(); // sends what is still buffered first
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(connectMilliseconds);
    return socket.bytesToWrite() == 0;
}

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::~InstanceChannel()
{
    server_.close();
    if (lock_ >= 0)
        ::close(lock_);
}

bool InstanceChannel::listen()
{
    // The listener holds an exclusive lock beside its socket for as long as
    // it runs (the system drops it when the process ends however it ends),
    // because listening replaces whatever socket file is there.
    const auto lockPath = QFile::encodeName(socketPath_ + QStringLiteral(".lock"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return false;
    }
    QLocalServer::removeServer(socketPath_); // left behind by an instance that ended without closing it
    if (!server_.listen(socketPath_)) {
        ::close(lock);
        return false;
    }
    lock_ = lock;
    return true;
}

void InstanceChannel::accept()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        // Read only what one message may hold; one byte more already refuses it.
        socket->setReadBufferSize(static_cast<qint64>(InstanceHandOver::maximumBytes) + 1);
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
            received->append(socket->read(static_cast<qint64>(InstanceHandOver::maximumBytes) + 1 - received->size()));
            if (received->size() > static_cast<qsizetype>(InstanceHandOver::maximumBytes))
                socket->abort();
        });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            socket->deleteLater();
            const auto handOver = InstanceHandOver::decode(std::string_view(received->constData(), received->size()));
            if (!handOver)
                return;
            if (handOver->kind == InstanceHandOver::show)
                Q_EMIT showRequested();
            else
                Q_EMIT urlReceived(QString::fromStdString(handOver->text));
        });
    }
}

} // namespace tessimor
