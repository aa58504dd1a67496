/*
 * Finds the name this computer pairs under. It first asks systemd-hostnamed over D-Bus for the
 * pretty host name, then falls back to `gethostname`, and last to `fallback`. `chosen` makes the
 * decision and does not depend on D-Bus or the system.
 */
#include "Platform/ComputerName.h"

#include "UnicodeText.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <unistd.h>

#include <climits>

namespace tessimor {
namespace {

// systemd-hostnamed's pretty name, or nothing when the service cannot tell.
std::optional<std::string> prettyHostname(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return std::nullopt;
    const QString service = QStringLiteral("org.freedesktop.hostname1");
    auto request = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes an interface name and a property name; the hostname1 interface has the
    // same name as its service.
    request << service << QStringLiteral("PrettyHostname");
    // Block without running the event loop: nothing else happens before the answer.
    const QDBusMessage reply
        = bus.call(request, QDBus::Block, static_cast<int>(ComputerName::hostnamedTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    // A value that is not a string counts as no answer, just like a failed call.
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the array leaves the zeroed last byte in place, so `name` stays
    // terminated even when the host name is cut.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

bool isBlank(std::string_view text)
{
    return UnicodeText::trimmingWhiteSpaceAndNewlines(text).empty();
}

} // namespace

std::string ComputerName::current(const QDBusConnection& bus)
{
    return chosen(prettyHostname(bus), hostName());
}

std::string ComputerName::chosen(const std::optional<std::string>& prettyName, std::string_view hostName)
{
    // A pretty name of only white space, such as "  ", is skipped in favour of the host name.
    if (prettyName && !isBlank(*prettyName))
        return UnicodeText::leadingCharacters(*prettyName, characterLimit);
    if (!isBlank(hostName))
        return UnicodeText::leadingCharacters(hostName, characterLimit);
    return std::string(fallback);
}

} // namespace tessimor
