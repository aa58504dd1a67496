/*
 * Shows, replaces and closes desktop notifications by method calls on the D-Bus session bus, each
 * awaited without blocking. `requestPermission` asks the bus itself whether the notification
 * service is running or can be started. `add` first asks the service for its capabilities, then
 * sends the notification and records the number it answers in `shown_` under the caller's
 * identifier. `withdraw` looks that number up to close the notification and forgets it.
 */
#include "Platform/FreedesktopNotificationCenter.h"

#include "QtText.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace tessimor {
namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString applicationName = QStringLiteral("Tessimor");
// Sent as the expiry: the service picks how long the notification stays.
constexpr int serverDefaultTimeout = -1;

QDBusMessage busCall(const QString& method)
{
    return QDBusMessage::createMethodCall(busService, busPath, busService, method);
}

QDBusMessage notificationsCall(const QString& method)
{
    const QString service = QString::fromLatin1(FreedesktopNotificationCenter::serviceName);
    return QDBusMessage::createMethodCall(service, notificationsPath, service, method);
}

bool isReply(const QDBusMessage& message)
{
    // An error reply, or a reply without arguments, counts as no answer, so `constFirst` is only
    // read after this check.
    return message.type() == QDBusMessage::ReplyMessage && !message.arguments().isEmpty();
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus)
    : bus_(std::move(bus))
{
}

QCoro::Task<NotificationCenter::Permission> FreedesktopNotificationCenter::requestPermission()
{
    if (!bus_.isConnected())
        co_return Permission::failed;
    const QString service = QString::fromLatin1(serviceName);

    auto hasOwner = busCall(QStringLiteral("NameHasOwner"));
    hasOwner << service;
    const QDBusMessage owned = co_await bus_.asyncCall(hasOwner);
    if (isReply(owned) && owned.arguments().constFirst().toBool())
        co_return Permission::granted;

    // A name that no one owns yet but that the bus can start on the first call is as good as a
    // running service.
    const QDBusMessage activatable = co_await bus_.asyncCall(busCall(QStringLiteral("ListActivatableNames")));
    if (isReply(activatable) && activatable.arguments().constFirst().toStringList().contains(service))
        co_return Permission::granted;
    co_return Permission::failed;
}

QCoro::Task<bool> FreedesktopNotificationCenter::add(std::string identifier, std::string title, std::string body)
{
    if (!bus_.isConnected())
        co_return false;

    // A service that reads markup would take the user's text for markup.
    const QDBusMessage capabilities = co_await bus_.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")));
    if (!isReply(capabilities))
        co_return false;
    const bool readsMarkup
        = capabilities.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    const QString shownBody = readsMarkup ? qtText(body).toHtmlEscaped() : qtText(body);

    // Showing the same identifier again replaces its earlier notification.
    const auto earlier = shown_.find(identifier);
    auto notify = notificationsCall(QStringLiteral("Notify"));
    // A replaced number of 0 asks for a new notification; the icon, actions and hints are left
    // empty.
    notify << applicationName << (earlier == shown_.end() ? 0u : earlier->second) << QString() << qtText(title)
           << shownBody << QStringList() << QVariantMap() << serverDefaultTimeout;
    const QDBusMessage reply = co_await bus_.asyncCall(notify);
    if (!isReply(reply))
        co_return false;
    // Stored even when replacing, because the service answers with the number it uses from now on.
    shown_[identifier] = reply.arguments().constFirst().toUInt();
    co_return true;
}

void FreedesktopNotificationCenter::withdraw(const std::string& identifier)
{
    const auto shown = shown_.find(identifier);
    if (shown == shown_.end())
        return;
    auto close = notificationsCall(QStringLiteral("CloseNotification"));
    close << shown->second;
    // The entry is forgotten at once, whatever the service answers, so a close that fails is not
    // tried again.
    bus_.send(close);
    shown_.erase(shown);
}

} // namespace tessimor
