#pragma once

#include <QObject>

#include "InstanceHandOver.h"

#include <QLocalServer>
#include <QString>

namespace tessimor {

// One running instance per user. The first instance listens on a local socket
// in the user's runtime folder (owner-only); every later start hands its
// `tessimor:` URL, or a request to show the window, to that instance and ends.
//
//     int main(int argc, char** argv)
//     {
//         if (InstanceChannel::handOverToRunningInstance(InstanceChannel::handOverFor(argc, argv)))
//             return 0; // before any store, lock, keychain or window
//         ...
//         InstanceChannel channel; // owned by the application object
//         channel.listen();
//     }
class InstanceChannel : public QObject {
    Q_OBJECT

public:
    // "tessimor-instance" in the user's runtime folder.
    static QString defaultSocketPath();

    // What a start with these arguments hands over: the first argument when
    // there is one, else a request to show the window.
    static InstanceHandOver handOverFor(int argc, char** argv);

    // Gives `handOver` to the instance listening at `socketPath`. True when
    // one took it; false when none is running. Blocks for at most a second,
    // and only the process that calls it, which has nothing else to do yet.
    static bool handOverToRunningInstance(
        const InstanceHandOver& handOver, const QString& socketPath = defaultSocketPath());

    explicit InstanceChannel(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~InstanceChannel() override;

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts listening. False when another instance listens already or the
    // socket cannot be made. A socket left behind by an instance that ended
    // without closing it is replaced.
    bool listen();

Q_SIGNALS:
    void showRequested();
    // A well-formed `tessimor:` URL. Anything else a connection carries is dropped.
    void urlReceived(const QString& url);

private:
    void accept();

    QString socketPath_;
    QLocalServer server_;
    int lock_ = -1;
};

} // namespace tessimor
