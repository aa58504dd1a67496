#include "Platform/TrayHost.h"

#include <QSystemTrayIcon>

namespace tessimor {

DesktopTrayHost::DesktopTrayHost(QObject* parent)
    : TrayHost(parent)
    , available_(QSystemTrayIcon::isSystemTrayAvailable())
{
    connect(&timer_, &QTimer::timeout, this, &DesktopTrayHost::look);
    timer_.start(lookInterval);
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
