/*
 * Keeps the list of phones paired in KDE Connect current by asking its daemon over D-Bus. The
 * constructor routes the daemon's name changes and device signals to readSoon, which folds a burst
 * into one queued read. read is a coroutine that lists paired device ids, then reads each device's
 * properties and, for reachable ones, whether its SMS plugin is loaded. A counter shared by all
 * readings lets only the newest one finish, and publish stores its result and emits changed only
 * when something differs.
 */
#include "Platform/KdeConnectPhones.h"

#include "MessagesRoute.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace tessimor {
namespace {

const QString daemonPath = QStringLiteral("/modules/kdeconnect");
const QString daemonInterface = QStringLiteral("org.kde.kdeconnect.daemon");
const QString deviceInterface = QStringLiteral("org.kde.kdeconnect.device");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString smsPlugin = QStringLiteral("kdeconnect_sms");
const QString devicesFolder = QStringLiteral("/modules/kdeconnect/devices/");
const QString devicesMethod = QStringLiteral("devices");
const QString getAllMethod = QStringLiteral("GetAll");
const QString hasPluginMethod = QStringLiteral("hasPlugin");
const QString nameProperty = QStringLiteral("name");
const QString reachableProperty = QStringLiteral("isReachable");

QDBusMessage daemonCall(const QString& path, const QString& interface, const QString& method, QVariantList arguments)
{
    auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(DBusKdeConnectPhones::serviceName), path, interface, method);
    message.setArguments(std::move(arguments));
    // Activation would start a daemon the user did not start.
    message.setAutoStartService(false);
    return message;
}

// The calls of a reading, made outside the coroutine: GCC 12 cannot keep an
// initializer list alive across its suspensions.
QDBusMessage pairedDevicesCall()
{
    return daemonCall(daemonPath, daemonInterface, devicesMethod, {false, true}); // any reachability, paired only
}

QDBusMessage propertiesCall(const QString& path)
{
    return daemonCall(path, propertiesInterface, getAllMethod, {deviceInterface});
}

QDBusMessage smsPluginCall(const QString& path)
{
    return daemonCall(path, deviceInterface, hasPluginMethod, {smsPlugin});
}

// The one argument of a reply, or an invalid value.
QVariant answer(const QDBusMessage& reply)
{
    // A failed or timed-out call comes back as an error message and yields an invalid value, so
    // every caller's type check rejects it.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return {};
    return reply.arguments().constFirst();
}

} // namespace

DBusKdeConnectPhones::DBusKdeConnectPhones(QDBusConnection bus, QObject* parent)
    : KdeConnectPhones(parent)
    , bus_(std::move(bus))
    , watcher_(new QDBusServiceWatcher(
          QString::fromLatin1(serviceName), bus_, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    const QString service = QString::fromLatin1(serviceName);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &DBusKdeConnectPhones::readSoon);
    for (const auto* name : {"deviceAdded", "deviceRemoved", "deviceVisibilityChanged", "deviceListChanged"})
        bus_.connect(service, daemonPath, daemonInterface, QString::fromLatin1(name), this, SLOT(readSoon()));
    // Any device's object: an empty path matches every path of the daemon.
    // Pairing is trustedChanged up to KDE Connect 23.04, pairStateChanged from 23.08.
    for (const auto* name : {"reachableChanged", "trustedChanged", "pairStateChanged", "pluginsChanged", "nameChanged"})
        bus_.connect(service, QString(), deviceInterface, QString::fromLatin1(name), this, SLOT(readSoon()));
    // Reads once at construction, so a daemon that is already running is seen without waiting for
    // one of its signals.
    readSoon();
}

void DBusKdeConnectPhones::readSoon()
{
    // Further signals add nothing while a read is queued. The flag is cleared when the queued call
    // runs, so a signal arriving during a read queues another one, and its newer number stops the
    // read in progress.
    if (readQueued_)
        return;
    readQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            readQueued_ = false;
            // Starts the coroutine and ties its completion to this object; the empty callback only
            // receives the end.
            QCoro::connect(read(), this, [] {});
        },
        Qt::QueuedConnection);
}

QCoro::Task<> DBusKdeConnectPhones::read()
{
    // The reading may outlive this object or be overtaken by a newer one:
    // after every call it goes on only while it is still the newest.
    const QPointer<DBusKdeConnectPhones> self(this);
    // Example: if readings 3 and 4 overlap, reading_ is 4 and reading 3 returns at its next check
    // without publishing.
    const std::uint64_t reading = ++reading_;
    const auto current = [&] { return self && reading_ == reading; };

    const QDBusMessage listed = co_await bus_.asyncCall(pairedDevicesCall(), callTimeout);
    if (!current())
        co_return;
    const QVariant ids = answer(listed);
    // No string list, whether the daemon is absent or the call failed, counts as not running, with
    // no phones.
    if (ids.metaType() != QMetaType::fromType<QStringList>()) {
        publish(false, std::vector<KdeConnectPhone>());
        co_return;
    }

    std::vector<KdeConnectPhone> phones;
    for (const QString& id : ids.toStringList()) {
        if (phones.size() == maximumPhones)
            break;
        // The id names the device's object path; a name is shown in sentences.
        if (!MessagesRoute::isDevice(id.toStdString()))
            continue;
        // An id "abc" gives the object path "/modules/kdeconnect/devices/abc".
        const QString path = devicesFolder + id;
        const QDBusMessage properties = co_await bus_.asyncCall(propertiesCall(path), callTimeout);
        if (!current())
            co_return;
        // A missing reply casts to an empty map, so the checks below skip that device instead of
        // publishing a half-read one.
        const QVariantMap values = qdbus_cast<QVariantMap>(answer(properties));
        const QVariant name = values.value(nameProperty);
        const QVariant reachable = values.value(reachableProperty);
        if (name.metaType() != QMetaType::fromType<QString>() || reachable.metaType() != QMetaType::fromType<bool>()
            || !MessagesRoute::isDeviceName(name.toString().toStdString()))
            continue;
        KdeConnectPhone phone{id, name.toString(), reachable.toBool(), false};
        // Only reachable phones are asked; for the others offersSms stays false, since the daemon
        // has no plugins loaded for them.
        if (phone.reachable) {
            const QDBusMessage plugin = co_await bus_.asyncCall(smsPluginCall(path), callTimeout);
            if (!current())
                co_return;
            const QVariant hasSms = answer(plugin);
            phone.offersSms = hasSms.metaType() == QMetaType::fromType<bool>() && hasSms.toBool();
        }
        phones.push_back(std::move(phone));
    }
    publish(true, std::move(phones));
}

void DBusKdeConnectPhones::publish(bool running, std::vector<KdeConnectPhone> phones)
{
    // Equal results emit nothing, so a reading set off by an unrelated signal leaves listeners
    // alone.
    if (running == running_ && phones == phones_)
        return;
    running_ = running;
    phones_ = std::move(phones);
    Q_EMIT changed();
}

} // namespace tessimor
