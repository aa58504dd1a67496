#include "Platform/TrayHost.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace tessimor {

DesktopTrayHost::DesktopTrayHost(QObject* parent)
    : TrayHost(parent)
    , available_(QSystemTrayIcon::isSystemTrayAvailable())
    , statusNotifierWatcher_(QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus(),
          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&statusNotifierWatcher_, &QDBusServiceWatcher::serviceRegistered, this, &DesktopTrayHost::look);
    connect(&statusNotifierWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, &DesktopTrayHost::look);
    // The X11 platform's native interface announces the tray's window, as
    // Qt's own tray icon follows it, by a signal only that platform has. The
    // interface's class is Qt's private one, derived from QObject alone, so
    // its address is its QObject's.
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(look()));
}

void DesktopTrayHost::look()
{
    const bool now = QSystemTrayIcon::isSystemTrayAvailable();
    if (now == available_)
        return;
    available_ = now;
    Q_EMIT availableChanged(available_);
}

} // namespace tessimor
