#pragma once

#include <QObject>

#include "InstanceHandOver.h"

#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>

namespace tessimor {

// How much of the running instance a client of its channel may hold.
struct InstanceChannelLimits {
    int connections = 8; // open at once; one more is closed at once
    std::chrono::milliseconds deadline{2000}; // for one connection to deliver its line and end
};

// The running instance's door for later starts: a local socket in the user's
// runtime folder. Every later start hands its `tessimor:` URL, or a request
// to show the window, to the instance and ends.
//
//     const auto runtime = RuntimeFolder::find();
//     const auto socketPath = InstanceChannel::socketPathIn(runtime.path);
//     if (InstanceChannel::handOverToRunningInstance(InstanceChannel::handOverFor(argc, argv), socketPath))
//         return 0; // before any store, lock, keychain or window
//     ...
//     InstanceChannel channel(socketPath); // owned by the running instance
//     channel.listen();
//
// Both ends talk only to a process of the same user, whatever the socket
// file's permissions say. The listener stays open whatever a client does: it
// holds only a few connections at once, each for a short time, and it waits
// out a shortage of descriptors instead of closing.
class InstanceChannel : public QObject {
    Q_OBJECT

public:
    // "tessimor-instance" in `runtimeFolder`.
    static QString socketPathIn(const std::filesystem::path& runtimeFolder);

    // What a start with these arguments hands over: the first argument when
    // there is one, else a request to show the window.
    static InstanceHandOver handOverFor(int argc, char** argv);

    // Gives `handOver` to the instance listening at `socketPath`. True when
    // one took it; false when none is running, when the one listening is not
    // this user's (it hears nothing), or when `socketPath` is not absolute.
    // Blocks for at most a second, and only the process that calls it, which
    // has nothing else to do yet.
    static bool handOverToRunningInstance(const InstanceHandOver& handOver, const QString& socketPath);

    explicit InstanceChannel(QString socketPath, InstanceChannelLimits limits = {}, QObject* parent = nullptr);
    ~InstanceChannel() override;

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts listening. False when another instance listens already, the
    // path is not absolute, or the socket cannot be made. A socket left
    // behind by an instance that ended without closing it is replaced.
    bool listen();

Q_SIGNALS:
    void showRequested();
    // A well-formed `tessimor:` URL. Anything else a connection carries is dropped.
    void urlReceived(const QString& url);

private:
    void setWaiting(bool enabled);
    void acceptWaiting();
    void take(int descriptor);
    void deliver(const QByteArray& received);

    QString socketPath_;
    InstanceChannelLimits limits_;
    int lock_ = -1;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> waiting_;
    QTimer resume_; // listening again after a shortage of descriptors
    int connections_ = 0;
};

} // namespace tessimor
