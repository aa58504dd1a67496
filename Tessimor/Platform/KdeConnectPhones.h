#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <vector>

class QDBusServiceWatcher;

namespace tessimor {

// A phone paired with this computer in KDE Connect, as its daemon lists it.
struct KdeConnectPhone {
    QString id; // the daemon's device id, which the Linux Messages' route names
    QString name;
    bool reachable = false;
    // Whether its SMS plugin is loaded. The daemon loads a device's plugins
    // only while it reaches the device, so a phone out of reach says false.
    bool offersSms = false;

    bool operator==(const KdeConnectPhone&) const = default;
};

// The phones paired in KDE Connect, kept current while the daemon runs and
// while it comes and goes. `changed` is emitted whenever `isRunning` or
// `phones` changed.
class KdeConnectPhones : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether KDE Connect's daemon answers on the session bus.
    virtual bool isRunning() const = 0;
    // Every paired phone, in the daemon's order; empty while it is not running.
    virtual const std::vector<KdeConnectPhone>& phones() const = 0;

Q_SIGNALS:
    void changed();
};

// KDE Connect's daemon (kdeconnectd) on the session bus. Reads its device list
// and each paired device's name, reachability and SMS plugin without ever
// starting the daemon, and reads them again on each of its signals and when
// its name appears on or leaves the bus. Only the daemon's own signals count,
// and a burst of them costs one reading. Every call is asynchronous, so a
// daemon that hangs never holds the screens up.
class DBusKdeConnectPhones final : public KdeConnectPhones {
    Q_OBJECT

public:
    static constexpr const char* serviceName = "org.kde.kdeconnect";
    // More devices than anyone pairs; a daemon listing more is cut short.
    static constexpr size_t maximumPhones = 32;
    static constexpr int callTimeout = 5'000; // ms

    explicit DBusKdeConnectPhones(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    bool isRunning() const override { return running_; }
    const std::vector<KdeConnectPhone>& phones() const override { return phones_; }

private Q_SLOTS:
    void readSoon();

private:
    QCoro::Task<> read();
    void publish(bool running, std::vector<KdeConnectPhone> phones);

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_;
    bool running_ = false;
    std::vector<KdeConnectPhone> phones_;
    bool readQueued_ = false;
    // The newest reading; an older one that ends later is dropped.
    std::uint64_t reading_ = 0;
};

} // namespace tessimor
