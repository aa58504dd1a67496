/*
 * Sends one SMS through a KDE Connect daemon that is already running on the session bus, and hands
 * nothing over until every check passes. sendThroughKdeConnect first asks the daemon for its
 * device ids. It then checks that the route's device is paired, is reachable and has its SMS
 * plugin. Every step goes through Daemon::call on one session bus connection, and Daemon::boolean
 * reads the yes/no answers. Any failed check throws KdeConnectFailure through fail. Only after all
 * checks does the code register KdeConnectAddress marshalling and call sendSms, and the kind of
 * reply picks between success, "may have been sent" and "refused".
 */
#include "KdeConnectSms.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace tessimor {
namespace {

const QString service = QStringLiteral("org.kde.kdeconnect");
const QString daemonPath = QStringLiteral("/modules/kdeconnect");
const QString daemonInterface = QStringLiteral("org.kde.kdeconnect.daemon");
const QString deviceInterface = QStringLiteral("org.kde.kdeconnect.device");
const QString smsInterface = QStringLiteral("org.kde.kdeconnect.device.sms");
const QString smsPlugin = QStringLiteral("kdeconnect_sms");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Each blocking call waits at most 20 s. One send makes up to six such calls: devices, isTrusted,
// isPaired, isReachable, hasPlugin and sendSms.
constexpr int callTimeout = 20'000; // ms, well inside the runner's own time limit
constexpr qint64 defaultSubscription = -1; // the phone's default SIM

} // namespace

// One recipient of the daemon's sendSms: a structure of one text, (s).
struct KdeConnectAddress {
    QString address;
};

// The writer and the reader must agree on begin, field, end, so the struct crosses the bus as a
// structure wrapping its one string.
QDBusArgument& operator<<(QDBusArgument& argument, const KdeConnectAddress& address)
{
    argument.beginStructure();
    argument << address.address;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KdeConnectAddress& address)
{
    argument.beginStructure();
    argument >> address.address;
    argument.endStructure();
    return argument;
}

} // namespace tessimor

// This lets QVariant::fromValue hold the struct, and the qDBusRegisterMetaType call further down
// hooks the two operators into D-Bus marshalling.
Q_DECLARE_METATYPE(tessimor::KdeConnectAddress)

namespace tessimor {
namespace {

class Daemon {
public:
    QDBusMessage call(
        const QString& path, const QString& interface, const QString& method, const QVariantList& arguments)
    {
        auto message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // D-Bus activation would start the daemon outside the user's session.
        message.setAutoStartService(false);
        return bus_.call(message, QDBus::Block, callTimeout);
    }

    // A boolean the daemon answers, or nothing when it gives none.
    std::optional<bool> boolean(const QDBusMessage& reply)
    {
        // An error reply, or a reply with the wrong number of arguments, yields nullopt and not
        // false, so callers can tell "no answer" apart from "no".
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return std::nullopt;
        auto value = reply.arguments().constFirst();
        // Properties.Get answers with its value wrapped in a variant, while hasPlugin answers with
        // a bare bool, so the value is unwrapped only when it is a variant.
        if (value.canConvert<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        // Only an exact bool counts, so an integer 1 is not read as true.
        if (value.metaType() != QMetaType::fromType<bool>())
            return std::nullopt;
        return value.toBool();
    }

    std::optional<bool> property(const QString& path, const QString& name)
    {
        // Reads a property of the device interface through the standard Properties.Get(interface,
        // name).
        return boolean(call(path, propertiesInterface, QStringLiteral("Get"), {deviceInterface, name}));
    }

    bool isConnected() const { return bus_.isConnected(); }

private:
    QDBusConnection bus_ = QDBusConnection::sessionBus();
};

[[noreturn]] void fail(const std::string& sentence)
{
    throw KdeConnectFailure(sentence);
}

} // namespace

void sendThroughKdeConnect(const MessagesRoute& route, const std::string& phoneNumber, const std::string& body)
{
    // The route's device name is put in quotes so that the user-facing sentences can show it.
    const std::string phone = "\"" + route.deviceName + "\"";
    Daemon daemon;
    const auto listed = daemon.call(daemonPath, daemonInterface, QStringLiteral("devices"), {false, false});
    // A bus that is not connected, an error reply (autostart is off, so an absent daemon gives
    // one) or a malformed reply all count as "not running".
    if (!daemon.isConnected() || listed.type() != QDBusMessage::ReplyMessage || listed.arguments().size() != 1)
        fail("KDE Connect is not running; nothing was sent.");
    const QString device = QString::fromStdString(route.device);
    // The route's device id must match one of the listed ids exactly.
    if (!listed.arguments().constFirst().toStringList().contains(device))
        fail("KDE Connect does not know the phone " + phone + "; nothing was sent.");

    // The device's path is safe to build: a device id is letters, digits and underscores.
    const QString devicePath = daemonPath + QStringLiteral("/devices/") + device;
    // This sentence is shared by every check that gets no boolean back.
    const auto unanswered = "KDE Connect did not answer about the phone " + phone + "; nothing was sent.";
    // Pairing is isTrusted up to KDE Connect 23.04 and isPaired from 23.08.
    auto paired = daemon.property(devicePath, QStringLiteral("isTrusted"));
    // The second name is tried only when the first gives no boolean.
    if (!paired)
        paired = daemon.property(devicePath, QStringLiteral("isPaired"));
    if (!paired)
        fail(unanswered);
    if (!*paired)
        fail("The phone " + phone + " is not paired in KDE Connect; nothing was sent.");
    const auto reachable = daemon.property(devicePath, QStringLiteral("isReachable"));
    if (!reachable)
        fail(unanswered);
    if (!*reachable)
        fail("The phone " + phone + " is not reachable now; nothing was sent.");
    const auto hasSms
        = daemon.boolean(daemon.call(devicePath, deviceInterface, QStringLiteral("hasPlugin"), {smsPlugin}));
    if (!hasSms)
        fail(unanswered);
    if (!*hasSms)
        fail("The phone " + phone + " does not offer SMS: its SMS plugin is off in KDE Connect; nothing was sent.");

    // This registration must happen before the variant holding the address is marshalled by the
    // call below.
    qDBusRegisterMetaType<KdeConnectAddress>();
    const QVariantList addresses{QVariant::fromValue(KdeConnectAddress{QString::fromStdString(phoneNumber)})};
    // The arguments are the address list, the body, an empty list, and -1 as the subscription.
    const auto sent = daemon.call(devicePath + QStringLiteral("/sms"), smsInterface, QStringLiteral("sendSms"),
        {addresses, QString::fromStdString(body), QVariantList(), defaultSubscription});
    // Any reply message counts as accepted, whatever it carries.
    if (sent.type() == QDBusMessage::ReplyMessage)
        return;
    // Without any answer the daemon may have taken the request; a refusal
    // means the call never ran.
    if (sent.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
        fail("KDE Connect did not confirm the message; it may have been sent.");
    // Every other error name ends here.
    fail("KDE Connect refused the message; nothing was sent.");
}

} // namespace tessimor
