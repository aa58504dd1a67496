#pragma once

#include "Platform/NotificationCenter.h"

#include <QDBusConnection>

#include <cstdint>
#include <map>
#include <string>

namespace tessimor {

// Notifications through the freedesktop notification service on the D-Bus
// session bus. Showing needs no permission there: permission is granted when
// a service owns the name or can be started for it, and fails when there is
// none. Must outlive every call it has not answered yet.
class FreedesktopNotificationCenter final : public NotificationCenter {
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";

    explicit FreedesktopNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<Permission> requestPermission() override;
    QCoro::Task<bool> add(std::string identifier, std::string title, std::string body) override;
    // Closes the notification last shown under `identifier`, without waiting for the service.
    void withdraw(const std::string& identifier) override;

private:
    QDBusConnection bus_;
    // The service's number for the notification last shown under each identifier.
    std::map<std::string, uint32_t> shown_;
};

} // namespace tessimor
